#pragma once
// Small services every program may use: upper-casing and file services.
//
// The file services that change a file give false when they fail, with errno telling why
// (status_from_errno turns it into a file status); each is one counted operation of the fault
// point (runtime/fault_point.h). On an installation whose data files live in a database
// (runtime/record_engine.h), they work on the database's file of that name when there is one,
// and on the directory's file otherwise; a database's file has one name only (link_file fails
// with EOPNOTSUPP, as on a file system without hard links).
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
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
// A copy of `from` made at `to` (not synced); not a counted operation.
bool copy_data_file(const std::filesystem::path& from, const std::filesystem::path& to);
// The size of a data file in bytes (a database's sequential file: its records' bytes).
std::optional<std::uint64_t> data_size(const std::filesystem::path& path);
// What tells one file from another for as long as it exists (its device and inode, or its
// table's), never given to another file while it does; "" when there is no such file.
std::string file_identity(const std::filesystem::path& path);
// Cuts a file back (or fills it with zero bytes) to size bytes: a regular file, never through a
// symbolic link.
bool set_file_size(const std::filesystem::path& path, std::uint64_t size);
// A work file made anew for writing: whatever stands under its name (a file, or a symbolic
// link planted to send the write elsewhere) is removed first, and the file is then created
// exclusively, never through a link. Returns the descriptor, or -1 with errno set. Not a
// counted operation: the writes and the rename that follow are.
int create_work_file(const std::filesystem::path& path);
// The suite's own files that are not data files (the printer file and its index, the settings,
// the locks and journals) are opened only through this: never through a symbolic link (which
// another member of the office group could plant to send a write or a read anywhere), and only
// a regular file, or for the printer also a named pipe or a device (a node made for it, not a
// link to one). A pipe is opened without waiting for its reader. Returns the descriptor, or -1
// with errno set: ELOOP for a symbolic link, NOT_A_REGULAR_FILE for another kind of file.
inline constexpr int NOT_A_REGULAR_FILE = EMEDIUMTYPE;
enum class OwnFileKinds { regular, printer };
int open_own_file(const std::filesystem::path& path, int flags, OwnFileKinds kinds = OwnFileKinds::regular,
                  unsigned mode = 0660);
// What open_own_file found wrong, for a message after the file's name: "is a symbolic link",
// "is not a regular file", "is too large", or the system's words for errno.
std::string own_file_problem(int error);
// The whole of one of the suite's own regular files, opened as open_own_file opens it, and at
// most `limit` bytes of it (a larger file gives EFBIG): 0, or the errno of the failure.
int read_own_file(const std::filesystem::path& path, std::string& bytes, std::size_t limit = SIZE_MAX);

// Flushes a file, or a directory's entries (a link or rename just made), to the disk.
bool sync_to_disk(const std::filesystem::path& path);
// A work file made anew (as create_work_file makes it) holding bytes, flushed to the disk, so
// that a rename can put it in place whole: one counted write and one counted sync. On failure
// the work file is removed.
bool write_work_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace krv
