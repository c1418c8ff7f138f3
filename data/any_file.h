#pragma once
// One data file of any organisation, chosen by its layout: what the commands that treat every
// file alike (init, demo, dump, load, the generators) work through.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "data/files.h"

namespace krv {

class AnyFile {
public:
    AnyFile(const std::filesystem::path& path, const FileLayout& layout);
    // The data file `layout.name` in dir.
    static AnyFile in(const Dir& dir, const FileLayout& layout) {
        return AnyFile(dir / std::string(layout.name), layout);
    }

    Status open(OpenMode mode);
    // The next record in the file's order; a relative file also gives its number.
    Status read_next(std::string& record, std::uint32_t* number = nullptr);
    // Sequential and indexed files ignore the number; a relative file writes that slot.
    Status write(std::string_view record, std::uint32_t number = 0);
    // The marks of an indexed file (none of the other organisations), and the setting of one
    // ("48" for a file of another organisation).
    std::vector<std::pair<std::string, std::string>> marks();
    Status set_mark(std::string_view name, std::string_view value);
    Status close();
    void discard();

    const FileLayout& layout() const { return layout_; }
    std::string name() const;

private:
    FileLayout layout_;
    std::variant<SequentialFile, IndexedFile, RelativeFile> file_;
};

// Makes the file anew through output mode with the records `fill` writes: the old file is
// replaced whole when every write and the close succeed, and stays as it was otherwise.
Status replace_file(AnyFile& file, const std::function<Status(AnyFile&)>& fill);
// The same with a list of records; record i goes to relative record numbers[i], or i + 1 when
// numbers is empty.
Status replace_file(const Dir& dir, const FileLayout& layout, const std::vector<std::string>& records,
                    const std::vector<std::uint32_t>& numbers = {});

}  // namespace krv
