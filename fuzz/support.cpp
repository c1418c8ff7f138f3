/*
 * Gives the fuzz targets a scratch directory, installations inside it and the way a failed check
 * ends the process. An Installation is made once, when the bytes and write time of each file are
 * recorded. Calling restore() before each input then puts the directory back from that record,
 * rewriting only files whose size or time differs.
 */
#include "fuzz/support.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tools/commands.h"

namespace krv::fuzz {

namespace fs = std::filesystem;

const fs::path& scratch() {
    static const fs::path dir = [] {
        std::string name = (fs::temp_directory_path() / "korvenda-fuzz-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the writable string, which then holds the
        // real name.
        if (!::mkdtemp(name.data())) fail("cannot make a scratch directory");
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(scratch(), ec);
        });
        return fs::path(name);
    }();
    return dir;
}

Installation::Installation(bool demo) : dir_(scratch() / (demo ? "demo" : "empty")) {
    std::ostringstream err;
    const int made = demo ? demo_installation(dir_, err) : init_installation(dir_, DEFAULT_PASSWORD, err);
    if (made != 0) fail("cannot make the installation: " + err.str());
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        files_[name] = read_bytes(entry.path());
        restored_at_[name] = fs::last_write_time(entry.path());
    }
}

void Installation::restore() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_)) {
        const std::string name = entry.path().filename().string();
        auto it = files_.find(name);
        // Whatever a run added goes, and so does anything that took a recorded file's name without
        // being a regular file; the loop below writes the file anew.
        if (it == files_.end() || !entry.is_regular_file()) {
            fs::remove_all(entry.path(), ec);
            continue;
        }
        // Must come before the rewriting, which can't open a file left read-only.
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    }
    for (const auto& [name, bytes] : files_) {
        const fs::path path = dir_ / name;
        // For a missing file, file_size returns its largest value, which matches no recorded size,
        // so the file is written again.
        if (fs::file_size(path, ec) == bytes.size() && fs::last_write_time(path, ec) == restored_at_[name]) continue;
        write_bytes(path, bytes);
        // The time is taken after writing, so the next restore can recognise the file as
        // untouched.
        restored_at_[name] = fs::last_write_time(path, ec);
    }
}

std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& file, std::string_view bytes) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void fail(std::string_view what) {
    // A string_view need not end in a null, so its length is passed along.
    std::fprintf(stderr, "check failed: %.*s\n", static_cast<int>(what.size()), what.data());
    std::abort();
}

}  // namespace krv::fuzz
