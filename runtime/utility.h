#pragma once
// Small services every program may use: upper-casing and file services.
//
// The file services that change a file give false when they fail, with errno telling why
// (status_from_errno turns it into a file status); each is one counted operation of the fault
// point (runtime/fault_point.h).
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace krv {

// 64-bit FNV-1a over bytes, a digest that stays the same from build to build (for marks kept in
// files); `from` continues the digest of the bytes before them.
inline constexpr std::uint64_t DIGEST_START = 0xcbf29ce484222325ULL;
std::uint64_t digest(std::string_view bytes, std::uint64_t from = DIGEST_START);

void upper_case(std::string& text);
std::string upper_cased(std::string_view text);

bool file_exists(const std::filesystem::path& path);
bool delete_file(const std::filesystem::path& path);  // true when it is gone (or was never there)
bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to);
// A second name `to` for the file `from` (a hard link); fails where the file system has none.
bool link_file(const std::filesystem::path& from, const std::filesystem::path& to);
// Cuts a file back (or fills it with zero bytes) to size bytes.
bool set_file_size(const std::filesystem::path& path, std::uint64_t size);
// A work file made anew for writing: whatever stands under its name (a file, or a symbolic
// link planted to send the write elsewhere) is removed first, and the file is then created
// exclusively, never through a link. Returns the descriptor, or -1 with errno set. Not a
// counted operation: the writes and the rename that follow are.
int create_work_file(const std::filesystem::path& path);
// Flushes a file, or a directory's entries (a link or rename just made), to the disk.
bool sync_to_disk(const std::filesystem::path& path);
// A work file made anew (as create_work_file makes it) holding bytes, flushed to the disk, so
// that a rename can put it in place whole: one counted write and one counted sync. On failure
// the work file is removed.
bool write_work_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace krv
