/*
 * Digests and upper-cases text, and creates, reads, moves and removes files. Data-file operations
 * ask engine::database_holding() about the path; when it names a database the engine does the work
 * or the answer is fixed, otherwise the file system is used. Deleting, renaming, linking,
 * resizing, syncing and writing first pass may_go_on(), so an injected fault is reported before
 * anything is touched. Functions that change files report failure as false or -1, with the reason
 * in errno.
 */
#include "runtime/utility.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

#include "runtime/record_engine.h"
#include "runtime/record_file_internal.h"

namespace krv {

namespace {

// The errno that status_from_errno turns back into the status.
int errno_for(Status status) {
    if (status == status::disk_full) return ENOSPC;
    if (status == status::missing_file) return ENOENT;
    if (status == status::permission) return EACCES;
    return EIO;
}

// False, with errno set, when a test injected a failure into this operation.
bool may_go_on(fault::Operation operation, const std::filesystem::path& path) {
    Status injected = file_support::fault_point(operation, path);
    if (injected.ok()) return true;
    errno = errno_for(injected);
    return false;
}

bool failed_with(const std::error_code& ec) {
    // A failure must not leave errno at 0, which would read as success. Returning false lets
    // callers write "call || failed_with(EIO)".
    errno = ec.value() ? ec.value() : EIO;
    return false;
}

bool failed_with(int error) {
    errno = error;
    return false;
}

}  // namespace

// The running value is the whole state, so data can be digested in pieces: digest("b", digest("a",
// s)) equals digest("ab", s). Empty input returns from unchanged.
std::uint64_t digest(std::string_view bytes, std::uint64_t from) {
    std::uint64_t h = from;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

// Bytes outside a-z stay as they are whatever the locale, so UTF-8 sequences survive.
void upper_case(std::string& text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
}

std::string upper_cased(std::string_view text) {
    std::string copy(text);
    upper_case(copy);
    return copy;
}

bool file_exists(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec) || engine::database_holding(path);
}

bool delete_file(const std::filesystem::path& path) {
    if (!may_go_on(fault::Operation::delete_file, path)) return false;
    if (engine::database_holding(path) && !engine::remove_data_file(path)) return failed_with(EIO);
    std::error_code ec;
    // An absent file sets no error here, so deleting it counts as success.
    std::filesystem::remove(path, ec);
    if (ec) return failed_with(ec);
    return true;
}

// The old name is removed first because O_EXCL refuses an existing one; together they make sure
// the descriptor is for a new file, not an old one still open elsewhere or a link's target. The
// caller closes it.
int create_work_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    return ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!may_go_on(fault::Operation::rename_file, from)) return false;
    if (std::optional<std::string> url = engine::database_holding(from))
        return engine::rename_postgres_file(*url, from, to) || failed_with(EIO);
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    return !ec || failed_with(ec);
}

bool link_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!may_go_on(fault::Operation::link_file, from)) return false;
    if (engine::database_holding(from)) return failed_with(EOPNOTSUPP);  // a table has one name
    return ::link(from.c_str(), to.c_str()) == 0;
}

int open_own_file(const std::filesystem::path& path, int flags, OwnFileKinds kinds, unsigned mode) {
    // Opening a pipe could wait for its other end before its type is known; O_NONBLOCK prevents
    // that. O_NOFOLLOW turns a symbolic link into ELOOP, which own_file_problem() puts into words.
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, static_cast<mode_t>(mode));
    if (fd < 0) return -1;
    struct stat st {};
    // The descriptor is examined, not the path, so the answer is about the very file that was
    // opened.
    const bool fstated = ::fstat(fd, &st) == 0;
    const bool device = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode);
    if (!fstated || !(S_ISREG(st.st_mode) || (kinds == OwnFileKinds::printer && device))) {
        ::close(fd);
        errno = NOT_A_REGULAR_FILE;
        return -1;
    }
    // Reads and writes wait as for any file; only the open was not to wait.
    if ((flags & O_NONBLOCK) == 0) {
        int now = ::fcntl(fd, F_GETFL);
        if (now >= 0) ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK);
    }
    return fd;
}

std::string own_file_problem(int error) {
    if (error == ELOOP) return "is a symbolic link";
    if (error == NOT_A_REGULAR_FILE) return "is not a regular file";
    if (error == EFBIG) return "is too large";
    return std::strerror(error);
}

int read_own_file(const std::filesystem::path& path, std::string& bytes, std::size_t limit) {
    bytes.clear();
    int fd = open_own_file(path, O_RDONLY);
    if (fd < 0) return errno;
    char buffer[1 << 16];
    int error = 0;
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            error = n < 0 ? errno : 0;
            break;
        }
        // Checked before appending, so bytes never grows past limit; a file of exactly limit bytes
        // passes. After an error the part already read stays in bytes.
        if (bytes.size() + static_cast<std::size_t>(n) > limit) {
            error = EFBIG;
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return error;
}

bool set_file_size(const std::filesystem::path& path, std::uint64_t size) {
    if (!may_go_on(fault::Operation::set_file_size, path)) return false;
    if (std::optional<std::string> url = engine::database_holding(path))
        return engine::set_postgres_file_size(*url, path, size) || failed_with(EIO);
    int fd = open_own_file(path, O_WRONLY);
    if (fd < 0) return false;
    int rc = ::ftruncate(fd, static_cast<off_t>(size));
    // close() may change errno, so the one from ftruncate() is put back after it.
    int error = errno;
    ::close(fd);
    errno = error;
    return rc == 0;
}

bool copy_data_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (std::optional<std::string> url = engine::database_holding(from))
        return engine::copy_postgres_file(*url, from, to) || failed_with(EIO);
    std::error_code ec;
    // With no overwrite option, an existing target is an error and is left alone.
    if (std::filesystem::copy_file(from, to, ec)) return true;
    return failed_with(ec ? ec.value() : EIO);
}

std::optional<std::uint64_t> data_size(const std::filesystem::path& path) {
    if (std::optional<std::string> url = engine::database_holding(path))
        return engine::postgres_file_size(*url, path.filename().string());
    std::error_code ec;
    const std::uint64_t size = std::filesystem::file_size(path, ec);
    // An empty optional keeps a failed query apart from a file of 0 bytes.
    return ec ? std::nullopt : std::optional<std::uint64_t>(size);
}

std::string file_identity(const std::filesystem::path& path) {
    if (std::optional<std::string> url = engine::database_holding(path))
        return engine::postgres_file_identity(*url, path.filename().string());
    struct stat st {};
    // stat() follows links, so a symbolic link and its target, like two hard links, give the same
    // device and inode text.
    if (::stat(path.c_str(), &st) != 0) return "";
    char text[48];
    std::snprintf(text, sizeof text, "%016llx-%016llx", static_cast<unsigned long long>(st.st_dev),
                  static_cast<unsigned long long>(st.st_ino));
    return text;
}

bool sync_to_disk(const std::filesystem::path& path) {
    if (!may_go_on(fault::Operation::sync_to_disk, path)) return false;
    if (engine::database_holding(path)) return true;  // its commit was made durable by the server
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    // fsync() flushes the file's data whichever descriptor wrote it, so a fresh read-only one will
    // do.
    int rc = ::fsync(fd);
    int error = errno;
    ::close(fd);
    errno = error;
    return rc == 0;
}

bool write_work_file(const std::filesystem::path& path, std::string_view bytes) {
    if (!may_go_on(fault::Operation::write, path)) return false;
    int fd = create_work_file(path);
    if (fd < 0) return false;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    bool written = true;
    // write() may take only part of the bytes: 10 bytes taken as 6 and then 4 need two rounds.
    while (written && left > 0) {
        ssize_t put = ::write(fd, p, left);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            if (put == 0) errno = EIO;
            written = false;
            break;
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    int error = errno;
    ::close(fd);
    if (written && sync_to_disk(path)) return true;
    // A failed write's errno was saved before close(); after a good write it is the one from
    // sync_to_disk() that counts. Either is kept across unlink(), so a failure leaves its reason
    // but no file.
    error = written ? errno : error;
    ::unlink(path.c_str());
    errno = error;
    return false;
}

}  // namespace krv
