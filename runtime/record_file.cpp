// Sequential files, and the file checks every organisation shares.
#include "runtime/record_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <system_error>
#include <thread>
#include <tuple>

#include "runtime/record_engine.h"
#include "runtime/record_file_internal.h"
#include "runtime/utility.h"

namespace krv {

std::ostream& operator<<(std::ostream& out, Status s) { return out << '"' << s.text() << '"'; }

// Errors not listed here, such as EIO, come out as the general I/O error.
Status status_from_errno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return status::missing_file;
        case EACCES:
        case EPERM:
        case EROFS: return status::permission;
        case ENOSPC:
        case EFBIG:
        case EDQUOT: return status::disk_full;
        default: return status::io_error;
    }
}

namespace {

// Writes all of data to fd, retrying after interruptions; errno tells why when it fails.
bool write_fully(int fd, const char* data, std::size_t size) {
    // A write may take fewer bytes than asked: if 60 of 100 go out, the next round writes the
    // remaining 40 from data + 60.
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write of nothing sets no errno, so one is set here: the caller then reports a full
        // disk instead of a stale error, and the loop cannot spin.
        if (n == 0) {
            errno = ENOSPC;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

namespace file_support {

namespace fs = std::filesystem;

// The new file sits in the target's own directory, so the later rename stays within one file
// system: "data/STOCK" is written as "data/.STOCK.new".
fs::path new_file_beside(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".new");
}

static fs::path directory_of(const fs::path& path) {
    return path.parent_path().empty() ? fs::path(".") : path.parent_path();
}

// The mode bits are tested besides access() because access() grants root writing even on a file of
// mode 0444, where 0444 & 0222 is 0. A path that cannot be examined gives false, so callers find a
// missing file by their own stat.
bool write_protected(const fs::path& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return false;
    return (st.st_mode & 0222) == 0 || ::access(path.c_str(), W_OK) != 0;
}

Status check_existing(const fs::path& path, bool for_writing) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return status_from_errno(errno);
    if (!S_ISREG(st.st_mode)) return status::io_error;
    if (for_writing && write_protected(path)) return status::permission;
    return status::ok;
}

Status check_replaceable(const fs::path& target) {
    struct stat st;
    // The directory must allow writing and searching, since replacing a file makes a new entry
    // there and renames it. A target that does not exist yet is no obstacle.
    if (::stat(directory_of(target).c_str(), &st) != 0) return status_from_errno(errno);
    if (::access(directory_of(target).c_str(), W_OK | X_OK) != 0) return status::permission;
    if (::stat(target.c_str(), &st) != 0) return errno == ENOENT ? status::ok : status_from_errno(errno);
    if (!S_ISREG(st.st_mode)) return status::io_error;
    if (write_protected(target)) return status::permission;
    return status::ok;
}

static Status sync_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return status_from_errno(errno);
    int rc = ::fsync(fd);
    // errno is saved before close(), which may overwrite it.
    int error = errno;
    ::close(fd);
    return rc == 0 ? status::ok : status_from_errno(error);
}

// Makes a finished rename last through a crash. Failures are ignored because by then the new file
// already stands under the target's name.
static void sync_directory(const fs::path& dir) {
    int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

// A file of less than this is freed at once: a thread would cost more.
constexpr off_t FREED_ASIDE_FROM = 1 << 20;

// Holding the old file open means that a rename over it takes away only its name; its space can be
// freed no sooner than this descriptor closes. O_NONBLOCK keeps the open from waiting on a named
// pipe. A missing file leaves the descriptor negative, and the destructor then does nothing.
InodeFreedAside::InodeFreedAside(const fs::path& file)
    : descriptor_(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)) {
    struct stat held {};
    large_ = descriptor_ >= 0 && ::fstat(descriptor_, &held) == 0 && held.st_size >= FREED_ASIDE_FROM;
}

InodeFreedAside::~InodeFreedAside() {
    if (descriptor_ < 0) return;
    if (large_) {
        // A large file is closed in a detached thread so the caller need not wait while its blocks
        // are freed. The descriptor is copied into the lambda because this object is gone before
        // the thread may run. If no thread can be started, the close below happens here instead.
        try {
            std::thread([descriptor = descriptor_] { ::close(descriptor); }).detach();
            return;
        } catch (const std::system_error&) {
        }
    }
    ::close(descriptor_);
}

// The order matters: the new bytes reach the disk before the rename, so a crash leaves either the
// old file or the complete new one under the target's name. On failure the new file is removed and
// the target stays as it was.
Status replace_with(const fs::path& fresh, const fs::path& target) {
    // This must be opened before the rename, since afterwards the target's name leads to the new
    // file.
    InodeFreedAside replaced(target);
    Status synced = sync_file(fresh);
    if (!synced.ok()) {
        ::unlink(fresh.c_str());
        return synced;
    }
    struct stat old;
    // The new file takes over the old one's permissions; the mask 07777 leaves out the file type
    // bits that st_mode also carries.
    if (::stat(target.c_str(), &old) == 0) ::chmod(fresh.c_str(), old.st_mode & 07777);
    if (::rename(fresh.c_str(), target.c_str()) != 0) {
        Status failed = status_from_errno(errno);
        ::unlink(fresh.c_str());
        return failed;
    }
    sync_directory(directory_of(target));
    return status::ok;
}

// The kernel copies between the files' pages without a trip through this process; where it
// cannot (another file system, an old kernel), the bytes go through a buffer.
static bool copy_bytes(int from, int to) {
    // With null offsets the kernel advances both descriptors' own positions, so each round goes on
    // where the last one ended, and so does the buffer loop below if the kernel refuses partway.
    for (;;) {
        ssize_t n = ::copy_file_range(from, nullptr, to, nullptr, std::size_t{1} << 30, 0);
        if (n == 0) return true;
        if (n > 0) continue;
        if (errno == EINTR) continue;
        // Only errors that mean this way of copying is not available lead to the buffer; a real
        // failure such as a full disk ends the copy, with errno left for the caller.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP) return false;
        break;
    }
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n == 0) return true;
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (!write_fully(to, buffer, static_cast<std::size_t>(n))) return false;
    }
}

Status copy_to_work_file(const fs::path& original, const fs::path& copy) {
    int from = ::open(original.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return status_from_errno(errno);
    int to = create_work_file(copy);
    if (to < 0) {
        Status failed = status_from_errno(errno);
        ::close(from);
        return failed;
    }
    bool copied = copy_bytes(from, to);
    int error = errno;
    ::close(from);
    // A failed close() spoils the copy too, as it can report a late write error. If the copy had
    // already failed, the first error is kept.
    if (::close(to) != 0 && copied) copied = false, error = errno;
    if (copied) return status::ok;
    ::unlink(copy.c_str());
    return status_from_errno(error);
}

}  // namespace file_support

namespace {

constexpr std::size_t BUFFER_SIZE = 1 << 16;

}  // namespace

// The plain file of records back to back.
struct PlainSequence final : engine::Sequence {
    // Output mode writes to fresh and touches target only in finish(); the other modes work on
    // target directly. The buffer serves two purposes: when reading it holds bytes read ahead, of
    // which those before buffer_pos are used up, and in output mode it holds records not yet
    // written. Extend mode goes round it. An fd of -1 means closed.
    std::filesystem::path target;
    std::filesystem::path fresh;  // output: the new file being written
    std::size_t length;
    OpenMode mode;
    int fd = -1;
    std::string buffer;
    std::size_t buffer_pos = 0;
    bool ended = false;           // "10" has been given
    Status failure = status::ok;  // output: the first failed write; close() then keeps the old file
    off_t opened_size = 0;        // extend: the file's size at open() (or at hold_appends())
    bool appends_held = false;    // extend: the file's lock is held until close()

    PlainSequence(std::filesystem::path path, std::size_t record_length, OpenMode open_mode)
        : target(std::move(path)), length(record_length), mode(open_mode) {}
    ~PlainSequence() override {
        // Destruction finishes the file as close() does, so an output file that was neither closed
        // nor discarded still replaces its target if its writes succeeded.
        if (fd >= 0) std::ignore = close();
    }

    Status open() override {
        if (length == 0) return status::wrong_length;
        if (mode != OpenMode::input && mode != OpenMode::io)
            if (Status injected = file_support::fault_point(fault::Operation::open, target); !injected.ok())
                return injected;
        if (mode == OpenMode::output) return open_new();
        Status existing = file_support::check_existing(target, mode == OpenMode::extend);
        if (!existing.ok()) return existing;
        // O_APPEND puts each write at the current end of the file, even when another process has
        // made it longer since this open.
        int flags = mode == OpenMode::extend ? O_WRONLY | O_APPEND : O_RDONLY;
        fd = ::open(target.c_str(), flags | O_CLOEXEC);
        if (fd < 0) return status_from_errno(errno);
        struct stat st;
        // The file must hold whole records: 250 bytes with a length of 100 leave 50 over and give
        // "damaged". Setting fd back to -1 keeps the destructor from closing it a second time.
        if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) % length != 0) {
            ::close(fd);
            fd = -1;
            return status::damaged;
        }
        opened_size = st.st_size;
        return status::ok;
    }

    Status open_new() {
        Status replaceable = file_support::check_replaceable(target);
        if (!replaceable.ok()) return replaceable;
        fresh = file_support::new_file_beside(target);
        fd = create_work_file(fresh);
        if (fd < 0) return status_from_errno(errno);
        return status::ok;
    }

    Status read_next(std::string& record) override {
        if (mode == OpenMode::output || mode == OpenMode::extend) return status::read_not_allowed;
        // The read that meets the end gives end_of_file once; later reads give read_past_end
        // without touching the file.
        if (ended) return status::read_past_end;
        // Reads until one whole record is buffered. With a length of 100, a chunk of 65536 bytes
        // yields 655 records and leaves 36 bytes; these move to the front and the next chunk is
        // added behind them. Shifting only when more is needed spares a move for every record.
        while (buffer.size() - buffer_pos < length) {
            if (buffer_pos > 0) {
                buffer.erase(0, buffer_pos);
                buffer_pos = 0;
            }
            char chunk[BUFFER_SIZE];
            ssize_t n = ::read(fd, chunk, sizeof chunk);
            if (n < 0) {
                if (errno == EINTR) continue;
                return status::io_error;
            }
            if (n == 0) {
                if (!buffer.empty() && !rest_of_an_append()) return status::damaged;  // the file lost part of a record
                // The bytes just added may still be less than a record, so the loop tests the
                // length again.
                if (!buffer.empty()) continue;
                ended = true;
                return status::end_of_file;
            }
            buffer.append(chunk, static_cast<std::size_t>(n));
        }
        record.assign(buffer, buffer_pos, length);
        buffer_pos += length;
        return status::ok;
    }

    // A record found cut short at the end may be one another process is appending: its writer
    // holds the file's lock while it writes, so once the lock is had the record is whole.
    bool rest_of_an_append() {
        ::flock(fd, LOCK_SH);
        char chunk[BUFFER_SIZE];
        ssize_t n;
        // This read happens under the shared lock, so it waits until an appender is done. Getting
        // nothing then means that no one is completing the record.
        do n = ::read(fd, chunk, sizeof chunk);
        while (n < 0 && errno == EINTR);
        ::flock(fd, LOCK_UN);
        if (n <= 0) return false;
        buffer.append(chunk, static_cast<std::size_t>(n));
        return true;
    }

    Status hold_appends() override {
        if (mode != OpenMode::extend) return status::write_not_allowed;
        // A second call keeps the size noted by the first, so take_back() still undoes everything
        // appended since the hold began.
        if (appends_held) return status::ok;
        struct stat st;
        // The size is taken only once the lock is had; taken earlier, it could miss records that
        // another process was still adding, and take_back() would cut those off.
        if (::flock(fd, LOCK_EX) != 0 || ::fstat(fd, &st) != 0) return status_from_errno(errno);
        appends_held = true;
        opened_size = st.st_size;
        return status::ok;
    }

    Status take_back() override {
        if (mode != OpenMode::extend) return status::write_not_allowed;
        // Under the hold, everything beyond opened_size is this file's own: held at 1000 bytes
        // with three records of 100 added, it goes from 1300 back to 1000. The lock stays held, so
        // more records may follow.
        if (::ftruncate(fd, opened_size) != 0) return status_from_errno(errno);
        return status::ok;
    }

    Status write(std::string_view record) override {
        if (mode == OpenMode::input || mode == OpenMode::io) return status::write_not_allowed;
        if (record.size() != length) return status::bad_record_length;
        if (Status injected = file_support::fault_point(fault::Operation::write, target); !injected.ok()) {
            // In output mode one lost record spoils the whole new file, so the failure is
            // remembered and close() will not put it in place. In extend mode nothing has reached
            // the file, and later writes may go on.
            if (mode == OpenMode::output && failure.ok()) failure = injected;
            return injected;
        }
        if (mode == OpenMode::extend) return append(record);
        if (!failure.ok()) return failure;
        buffer.append(record);
        // Records of 100 bytes are written out after the 656th, at 65600 bytes. Until then "ok"
        // means only that the record is buffered; a full disk may show at a later write or at
        // close().
        if (buffer.size() >= BUFFER_SIZE) return flush();
        return status::ok;
    }

    // Records straight to the end of the file in one write, under the file's lock, so that the
    // records of several terminals appending at once never mix and a reader never takes half
    // of one; on failure the file is cut back to its size before them, so no part stays behind.
    Status append(std::string_view records) override {
        if (!appends_held && ::flock(fd, LOCK_EX) != 0) return status_from_errno(errno);
        Status result = status::ok;
        struct stat st;
        // Measured under the lock, this size is the point to cut back to, with no other appender's
        // records beyond it.
        if (::fstat(fd, &st) != 0) {
            result = status_from_errno(errno);
        } else if (!write_fully(fd, records.data(), records.size())) {
            // The status is taken before ftruncate() can change errno. If the cut fails, part of a
            // record may remain, so that gives an I/O error; "missing file" becomes one too, as it
            // would make no sense for a file already open.
            Status failed = status_from_errno(errno);
            result = ::ftruncate(fd, st.st_size) != 0 || failed == status::missing_file ? status::io_error : failed;
        }
        // Under hold_appends() the lock must outlast this write, so only a lock taken here is
        // released.
        if (!appends_held) ::flock(fd, LOCK_UN);
        return result;
    }

    Status flush() {
        if (!failure.ok()) return failure;
        if (!write_fully(fd, buffer.data(), buffer.size())) {
            failure = status_from_errno(errno);
            if (failure == status::missing_file) failure = status::io_error;
        }
        // The buffer is emptied even after a failure: part of it may already be written, and the
        // remembered failure stops any later flush from writing after the gap.
        buffer.clear();
        return failure;
    }

    Status close() override {
        if (mode == OpenMode::output || mode == OpenMode::extend)
            if (Status injected = file_support::fault_point(fault::Operation::close, target); !injected.ok()) {
                // An injected failure leaves the files as a real one would: the old output file
                // stays, and records already appended remain.
                drop();
                return injected;
            }
        return finish();
    }

    Status finish() {
        Status result = status::ok;
        if (mode == OpenMode::output) {
            // The result can be ignored because flush() leaves it in failure, which also holds any
            // earlier failed write.
            std::ignore = flush();
            result = failure;
            // A close can be the first to report a write error, so it must succeed before the new
            // file may replace the old one. The descriptor counts as gone either way.
            if (::close(fd) != 0 && result.ok()) result = status_from_errno(errno);
            fd = -1;
            if (result.ok())
                result = file_support::replace_with(fresh, target);
            else
                ::unlink(fresh.c_str());
            return result;
        }
        // Appended records are forced to disk before success is reported. The close that follows
        // also releases a lock held since hold_appends().
        if (mode == OpenMode::extend && ::fsync(fd) != 0) result = status_from_errno(errno);
        if (::close(fd) != 0 && result.ok()) result = status_from_errno(errno);
        fd = -1;
        return result;
    }

    void discard() override {
        // Only output has something to throw away. The other modes go straight to finish(), which
        // passes no fault point, and its status is lost.
        if (mode == OpenMode::output)
            drop();
        else
            std::ignore = finish();
    }

    // Closes without finishing: output drops the new file and keeps the old one; in the other
    // modes what reached the file stays.
    void drop() {
        ::close(fd);
        fd = -1;
        if (mode == OpenMode::output) ::unlink(fresh.c_str());
    }
};

std::unique_ptr<engine::Sequence> engine::make_plain_sequence(const std::filesystem::path& path,
                                                              std::size_t record_length, OpenMode mode) {
    return std::make_unique<PlainSequence>(path, record_length, mode);
}

SequentialFile::SequentialFile(std::filesystem::path path, std::size_t record_length)
    : path_(std::move(path)), length_(record_length) {}
SequentialFile::SequentialFile(SequentialFile&&) noexcept = default;
SequentialFile& SequentialFile::operator=(SequentialFile&&) noexcept = default;
SequentialFile::~SequentialFile() = default;

// impl_ is set exactly while the file is open, and the other operations rely on that test.
bool SequentialFile::is_open() const { return impl_ != nullptr; }

Status SequentialFile::open(OpenMode mode) {
    if (impl_) return status::already_open;
    try {
        std::unique_ptr<Impl> impl = engine::make_sequence(path_, length_, mode);
        Status opened = impl->open();
        // The engine's object is kept only after a successful open, so a failed one leaves this
        // file closed and it can be tried again.
        if (opened.ok()) {
            impl_ = std::move(impl);
            mode_ = mode;
        }
        return opened;
    } catch (...) {
        return status::io_error;
    }
}

Status SequentialFile::read_next(std::string& record) {
    if (!impl_) return status::not_open;
    try {
        return impl_->read_next(record);
    } catch (...) {
        return status::io_error;
    }
}

Status SequentialFile::write(std::string_view record) {
    if (!impl_) return status::not_open;
    try {
        return impl_->write(record);
    } catch (...) {
        return status::io_error;
    }
}

Status SequentialFile::write_all(std::string_view records) {
    if (!impl_) return status::not_open;
    if (mode_ == OpenMode::input || mode_ == OpenMode::io) return status::write_not_allowed;
    // Checked before anything is written: 250 bytes with a length of 100 are refused whole, not
    // cut down to two records.
    if (records.size() % length_ != 0) return status::bad_record_length;
    try {
        if (records.empty()) return status::ok;
        if (mode_ == OpenMode::extend) {
            // One counted write: the block reaches the file whole or not at all.
            if (Status injected = file_support::fault_point(fault::Operation::write, path_); !injected.ok())
                return injected;
            return impl_->append(records);
        }
        // Outside extend mode the block goes record by record and stops at the first failure; the
        // records before it have already been handed over.
        for (std::size_t at = 0; at < records.size(); at += length_)
            if (Status s = impl_->write(records.substr(at, length_)); !s.ok()) return s;
        return status::ok;
    } catch (...) {
        return status::io_error;
    }
}

Status SequentialFile::hold_appends() {
    if (!impl_) return status::not_open;
    return impl_->hold_appends();
}

Status SequentialFile::take_back() {
    if (!impl_) return status::not_open;
    return impl_->take_back();
}

Status SequentialFile::close() {
    if (!impl_) return status::not_open;
    Status closed = impl_->close();
    // The file counts as closed even when closing failed, so a second close() gives not_open
    // rather than trying again.
    impl_.reset();
    return closed;
}

void SequentialFile::discard() {
    if (!impl_) return;
    impl_->discard();
    impl_.reset();
}

}  // namespace krv
