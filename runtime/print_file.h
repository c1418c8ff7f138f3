#pragma once
// The print file "LPT1": opened for append, written the way a line printer is driven.
//
// write_after(n, text): n line feeds, then text without its trailing spaces.
// write_before(n, text): text, then n line feeds.
// write_after_page(text): a form feed, then text.
// Right after open() and right after a form feed, the first line feed of a write_after is
// dropped (the paper already stands at the start of that line). close() adds a final line
// feed when the stream ends in text.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace krv {

class PrintFile {
public:
    explicit PrintFile(std::filesystem::path path);
    ~PrintFile();
    PrintFile(const PrintFile&) = delete;
    PrintFile& operator=(const PrintFile&) = delete;

    Status open();
    Status write_after(int lines, std::string_view text);
    Status write_before(int lines, std::string_view text);
    Status write_after_page(std::string_view text);
    Status eject() { return write_after_page(""); }
    Status close();

    std::string name() const { return path_.filename().string(); }

private:
    struct Impl;
    std::filesystem::path path_;
    std::unique_ptr<Impl> impl_;
};

// The printer test: 0x90 (selected, not busy) when the file can be opened for writing, another
// value otherwise. A file without any write permission bit counts as not ready even for root.
int printer_status(const std::filesystem::path& path);
inline constexpr int PRINTER_READY = 0x90;

}  // namespace krv
