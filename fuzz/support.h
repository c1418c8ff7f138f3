#pragma once
// What the fuzz targets share: a scratch installation that each input starts from anew, and a
// failed check that the fuzzer reports as a crash with its input.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace krv::fuzz {

// A directory of this process, removed at exit.
const std::filesystem::path& scratch();

// An installation made once (the demo's sample data, or empty files from init) and a working
// copy of it in the scratch directory that restore() puts back as it was, file by file.
class Installation {
public:
    explicit Installation(bool demo);
    const std::filesystem::path& dir() const { return dir_; }
    void restore();
    // The bytes every file of the installation had when it was made.
    const std::map<std::string, std::string>& files() const { return files_; }

private:
    std::filesystem::path dir_;
    std::map<std::string, std::string> files_;
    // When each file was last put back: a file with that time and size is left as it is.
    std::map<std::string, std::filesystem::file_time_type> restored_at_;
};

std::string read_bytes(const std::filesystem::path& file);
void write_bytes(const std::filesystem::path& file, std::string_view bytes);

// Prints what went wrong and aborts, which the fuzzer reports with the input that did it.
[[noreturn]] void fail(std::string_view what);
inline void check(bool holds, std::string_view what) {
    if (!holds) fail(what);
}

}  // namespace krv::fuzz
