#pragma once
// A file operation that failed: which file, and with which status; or a record whose bytes
// cannot be what they should be, with its key. A default FileFailure is no failure.
#include <string>
#include <string_view>

#include "runtime/status.h"

namespace krv {

struct FileFailure {
    std::string file;
    Status status;
    std::string damaged_key;  // set for a damaged record (its status is "98")

    FileFailure() = default;
    FileFailure(std::string_view file, Status status) : file(file), status(status) {}
    static FileFailure damaged(std::string_view file, std::string_view key) {
        FileFailure f(file, status::damaged);
        f.damaged_key = std::string(key);
        return f;
    }

    bool failed() const { return !file.empty(); }
    bool damaged_record() const { return !damaged_key.empty(); }
};

// The return code of a run that ends on a file error or a damaged record.
inline constexpr int FATAL_END = 1;

}  // namespace krv
