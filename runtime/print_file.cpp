// The print file: a byte stream driven like a line printer (see print_file.h).
#include "runtime/print_file.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <tuple>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <utility>

#include "runtime/log.h"
#include "runtime/print_queue.h"
#include "runtime/record_file.h"
#include "runtime/record_file_internal.h"
#include "runtime/utility.h"

namespace krv {

namespace {

// True when the path names a file without any write permission bit.
bool without_write_permission(const std::filesystem::path& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

// Opens for appending without blocking on a pipe that nobody reads (that fails with ENXIO); a
// file that is missing is created. LPT1 is a plain file, a named pipe or a printer's device
// node, never a symbolic link: one planted by another member of the office group would send
// the reports (and what was typed into their fields) into any file the user may write.
int open_for_printing(const std::filesystem::path& path, bool create) {
    return open_own_file(path, O_WRONLY | O_APPEND | O_NONBLOCK | (create ? O_CREAT : 0), OwnFileKinds::printer, 0666);
}

// The status of a print file that cannot be opened: one the suite will not print through is
// refused like a file without write permission.
Status open_failure(int error) {
    if (error == ELOOP || error == NOT_A_REGULAR_FILE) return status::permission;
    return error == ENXIO ? status::io_error : status_from_errno(error);
}

// Writes everything; a reader that went away gives EPIPE instead of ending the process.
bool write_fully(int fd, const char* data, std::size_t size) {
    sigset_t pipe_signal, old_mask;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &old_mask);
    bool written = true;
    int error = 0;
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            written = false;
            error = errno;
            break;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    if (error == EPIPE) {
        timespec no_wait{0, 0};
        sigtimedwait(&pipe_signal, nullptr, &no_wait);  // take the pending signal away
    }
    pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
    errno = error;
    return written;
}

// A named pipe that the printer test found ready stays open until the report opens it: closing
// it would give a reader that prints what it gets ("cat LPT1 > /dev/usb/lp0") the end of its
// input before the report is written. One pipe is held at a time; it closes with the process.
class HeldPipe {
public:
    // The held descriptor for path, taken over by the caller; -1 when none is held for it or its
    // reader has gone (a report then opens the pipe anew).
    int take(const std::filesystem::path& path) {
        if (fd_ < 0 || path_ != path) return -1;
        int fd = std::exchange(fd_, -1);
        pollfd p{fd, 0, 0};
        if (::poll(&p, 1, 0) == 1 && (p.revents & (POLLERR | POLLHUP))) {
            ::close(fd);
            return -1;
        }
        return fd;
    }
    void hold(const std::filesystem::path& path, int fd) {
        if (fd_ >= 0) ::close(fd_);
        path_ = path;
        fd_ = fd;
    }

private:
    std::filesystem::path path_;
    int fd_ = -1;
};

HeldPipe& held_pipe() {
    static HeldPipe pipe;
    return pipe;
}

bool is_regular(int fd) {
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

std::string_view without_trailing_spaces(std::string_view text) {
    std::size_t end = text.find_last_not_of(' ');
    return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

}  // namespace

struct PrintFile::Impl {
    int fd = -1;
    bool at_top = true;         // just opened, or just after a form feed with nothing on the line
    bool ends_in_text = false;  // the last byte written is part of a line
    std::string pending;        // written, not yet handed to the file
    bool buffered = false;      // LPT1 is a plain file
    bool to_queue = false;      // the report goes to a print queue too
    std::string job;            // what this open wrote, for the print queue
    static constexpr std::size_t FLUSH_SIZE = 64 * 1024;

    ~Impl() {
        if (fd >= 0) {
            std::ignore = finish();
            ::close(fd);
        }
    }

    // Plain files are written a page at a time. A report cut short (a crash) leaves its last
    // line unfinished: the next one starts on a new page instead of running on from it.
    void prepare(const std::filesystem::path& path, std::string_view title) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return;
        buffered = true;
        if (st.st_size > 0) {
            int reader = open_own_file(path, O_RDONLY);
            if (reader >= 0) {
                char last = 0;
                if (::pread(reader, &last, 1, st.st_size - 1) == 1 && last != '\n' && last != '\f') {
                    pending = "\n\f";
                    at_top = true;
                }
                ::close(reader);
            }
        }
        note_report_start(report_index_of(path), static_cast<std::uint64_t>(st.st_size) + pending.size(), title);
    }

    // The index is a help for reprinting, not part of the archive: a failure to write it is
    // not a printer failure. An index whose last start lies beyond the end of LPT1 belongs to a
    // file that has been emptied or replaced since, and starts again; a last start where this
    // report starts is one whose open wrote nothing, and this report takes its line.
    static void note_report_start(const std::filesystem::path& index, std::uint64_t start, std::string_view title) {
        int fd = open_own_file(index, O_RDWR | O_APPEND | O_CREAT, OwnFileKinds::regular, 0666);
        if (fd < 0) return;
        if (std::optional<NotedStart> last = last_noted(fd)) {
            const off_t cut = last->offset > start ? 0 : last->offset == start ? last->line_at : -1;
            if (cut >= 0 && ::ftruncate(fd, cut) != 0) {
                ::close(fd);
                return;
            }
        }
        std::string line = std::to_string(start);
        if (!title.empty()) {
            line += ' ';
            for (char c : title) line += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
        }
        line += '\n';
        write_fully(fd, line.data(), line.size());
        ::close(fd);
    }

    struct NotedStart {
        std::uint64_t offset;  // where the report starts in LPT1
        off_t line_at;         // where its line starts in the index
    };

    static std::optional<NotedStart> last_noted(int fd) {
        struct stat st;
        if (::fstat(fd, &st) != 0 || st.st_size == 0) return std::nullopt;
        char tail[256];
        const off_t from = std::max<off_t>(0, st.st_size - static_cast<off_t>(sizeof tail));
        ssize_t n = ::pread(fd, tail, sizeof tail, from);
        std::string text(tail, n > 0 ? static_cast<std::size_t>(n) : 0);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        const std::size_t line = text.find_last_of('\n');
        if (line == std::string::npos && from > 0) return std::nullopt;  // a line longer than any title
        const std::size_t begin = line == std::string::npos ? 0 : line + 1;
        std::string number = text.substr(begin);
        number = number.substr(0, number.find(' '));
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
        return NotedStart{std::strtoull(number.c_str(), nullptr, 10), from + static_cast<off_t>(begin)};
    }

    // Into a plain file, lines are gathered and written a page at a time (and when much is
    // waiting), so a long report does not pay a system call per line; a device or a pipe gets
    // each line as it is written.
    Status emit(std::string_view bytes) { return emit_line(0, bytes, 0); }

    // Line feeds, the text, line feeds, added to what waits without a string of their own: a
    // report writes a line at a time.
    Status emit_line(std::size_t feeds_before, std::string_view text, std::size_t feeds_after) {
        if (feeds_before + text.size() + feeds_after == 0) return status::ok;
        for (std::string* out : {&pending, to_queue ? &job : nullptr}) {
            if (!out) continue;
            out->append(feeds_before, '\n');
            out->append(text);
            out->append(feeds_after, '\n');
        }
        char last = pending.back();
        ends_in_text = last != '\n' && last != '\f';
        return !buffered || last == '\f' || pending.size() >= FLUSH_SIZE ? flush() : status::ok;
    }

    Status flush() {
        if (pending.empty()) return status::ok;
        // A printer device or pipe may keep the write waiting as long as it likes: the report's
        // reads let go of the files first, so that no other terminal's change waits on paper.
        if (!buffered) let_go_of_reads();
        bool written = write_fully(fd, pending.data(), pending.size());
        pending.clear();
        if (written) return status::ok;
        Status failed = status_from_errno(errno);
        return failed == status::missing_file ? status::io_error : failed;
    }

    Status line_feeds_then(int lines, std::string_view text) {
        if (lines > 0 && at_top) --lines;
        at_top = false;
        return emit_line(lines > 0 ? static_cast<std::size_t>(lines) : 0, without_trailing_spaces(text), 0);
    }

    Status text_then_line_feeds(int lines, std::string_view text) {
        at_top = false;
        return emit_line(0, without_trailing_spaces(text), lines > 0 ? static_cast<std::size_t>(lines) : 0);
    }

    Status form_feed_then(std::string_view text) {
        std::string bytes("\f");
        std::string_view line = without_trailing_spaces(text);
        bytes.append(line);
        at_top = line.empty();
        return emit(bytes);
    }

    Status finish() {
        Status s = ends_in_text ? emit("\n") : status::ok;
        Status flushed = flush();
        return s.ok() ? flushed : s;
    }
};

PrintFile::PrintFile(std::filesystem::path path, PrintJob job) : path_(std::move(path)), job_(std::move(job)) {}
PrintFile::~PrintFile() {
    if (impl_) std::ignore = close();
}

Status PrintFile::open() {
    if (impl_) return status::already_open;
    if (Status injected = file_support::fault_point(fault::Operation::print_open, path_); !injected.ok())
        return injected;
    if (without_write_permission(path_)) return status::permission;
    int fd = held_pipe().take(path_);
    if (fd < 0) fd = open_for_printing(path_, true);
    if (fd < 0) return open_failure(errno);
    // One report at a time on a printer that is a plain file: another terminal's report waits
    // for this one's close rather than mixing its pages in, holding no read of the files
    // meanwhile (a change of that report's program may wait for it).
    if (is_regular(fd) && ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        let_go_of_reads();
        ::flock(fd, LOCK_EX);
    }
    // Writes wait for a slow printer like any other file.
    int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    try {
        impl_ = std::make_unique<Impl>();
    } catch (...) {
        ::close(fd);
        return status::io_error;
    }
    impl_->fd = fd;
    impl_->to_queue = !job_.queue.name.empty();
    impl_->prepare(path_, job_.title);
    first_failure_ = status::ok;
    return status::ok;
}

Status PrintFile::write_after(int lines, std::string_view text) {
    if (Status refused = refused_write(); !refused.ok()) return noted(refused);
    return noted(impl_->line_feeds_then(lines, text));
}

Status PrintFile::write_before(int lines, std::string_view text) {
    if (Status refused = refused_write(); !refused.ok()) return noted(refused);
    return noted(impl_->text_then_line_feeds(lines, text));
}

Status PrintFile::write_after_page(std::string_view text) {
    if (Status refused = refused_write(); !refused.ok()) return noted(refused);
    return noted(impl_->form_feed_then(text));
}

Status PrintFile::refused_write() const {
    if (!impl_) return status::not_open;
    return file_support::fault_point(fault::Operation::print_write, path_);
}

Status PrintFile::close() {
    if (!impl_) return status::not_open;
    Status finished = file_support::fault_point(fault::Operation::print_close, path_);
    if (finished.ok())
        finished = impl_->finish();
    else
        impl_->pending.clear();  // a failed close loses what was not yet written
    int fd = impl_->fd;
    impl_->fd = -1;
    const std::string job = std::move(impl_->job);
    impl_.reset();
    if (::close(fd) != 0 && finished.ok()) finished = status_from_errno(errno);
    queue_failure_.clear();
    if (finished.ok() && !job_.queue.name.empty() && !job.empty()) {
        const std::string title = job_.title.empty() ? name() : job_.title;
        QueueAnswer sent = send_job(job_.queue, title, job, job_.give_up);
        if (!sent.ok) {
            queue_failure_ = sent.why;
            log_event(path_.parent_path(), job_.program.empty() ? "korvenda" : job_.program, LogLevel::warning,
                      "the report \"" + title + "\" is in " + name() + " but not on the print queue: " + sent.why);
            finished = status::io_error;
        }
    }
    return noted(finished);
}

namespace {

int file_printer_status(const std::filesystem::path& path, std::string& why) {
    const std::string name = path.filename().string();
    if (without_write_permission(path)) return why = name + " may not be written", PRINTER_NOT_READY;
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
        // Missing: ready when it can be made.
        if (errno != ENOENT) return why = name + " leads to no printer", PRINTER_NOT_READY;
        std::filesystem::path dir = path.parent_path().empty() ? "." : path.parent_path();
        if (::access(dir.c_str(), W_OK | X_OK) == 0) return PRINTER_READY;
        return why = name + " cannot be made here", PRINTER_NOT_READY;
    }
    int fd = S_ISFIFO(st.st_mode) ? held_pipe().take(path) : -1;
    if (fd < 0) fd = open_for_printing(path, false);
    if (fd < 0) {
        why = errno == ENXIO ? "nobody reads the pipe " + name : name + ": " + std::strerror(errno);
        return PRINTER_NOT_READY;
    }
    if (is_regular(fd) && ::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        ::close(fd);
        return why = "another terminal is printing on " + name, PRINTER_NOT_READY;
    }
    if (S_ISFIFO(st.st_mode))
        held_pipe().hold(path, fd);
    else
        ::close(fd);
    return PRINTER_READY;
}

}  // namespace

int printer_status(const std::filesystem::path& path) {
    std::string why;
    return file_printer_status(path, why);
}

int printer_status(const std::filesystem::path& path, const PrintQueue& queue, std::string& why,
                   const GiveUp& give_up) {
    why.clear();
    if (file_printer_status(path, why) != PRINTER_READY) return PRINTER_NOT_READY;
    if (queue.name.empty()) return PRINTER_READY;
    QueueAnswer answer = print_queue_ready(queue, give_up);
    why = answer.ok && answer.paused ? "the print queue \"" + queue.name + "\" is paused; its jobs wait in it"
                                     : answer.why;
    return answer.ok ? PRINTER_READY : PRINTER_NOT_READY;
}

std::filesystem::path report_index_of(const std::filesystem::path& print_file) {
    return print_file.parent_path() / (print_file.filename().string() + ".REPORTS");
}

bool printed_reports(const std::filesystem::path& print_file, std::vector<std::string>& reports, std::string& why,
                     std::vector<std::string>* titles) {
    std::string bytes, index_bytes;
    if (int e = read_own_file(print_file, bytes))
        return why = "cannot read " + print_file.string() + ": it " + own_file_problem(e), false;
    const std::filesystem::path index_file = report_index_of(print_file);
    if (int e = read_own_file(index_file, index_bytes); e && e != ENOENT)
        return why = "cannot read " + index_file.string() + ": it " + own_file_problem(e), false;
    std::istringstream index(index_bytes);
    std::vector<std::uint64_t> starts;
    std::vector<std::string> names;
    for (std::string line; std::getline(index, line);) {
        const std::size_t space = line.find(' ');
        const std::string number = line.substr(0, space);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
            return why = report_index_of(print_file).filename().string() + " is damaged", false;
        starts.push_back(std::stoull(number));
        names.push_back(space == std::string::npos ? print_file.filename().string() : line.substr(space + 1));
    }
    for (std::size_t i = 0; i < starts.size(); ++i)
        if (starts[i] > bytes.size() || (i > 0 && starts[i] <= starts[i - 1]))
            return why = report_index_of(print_file).filename().string() + " does not fit " +
                         print_file.filename().string(),
                   false;
    reports.clear();
    if (titles) titles->clear();
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::uint64_t end = i + 1 < starts.size() ? starts[i + 1] : bytes.size();
        if (end <= starts[i]) continue;
        reports.push_back(bytes.substr(starts[i], end - starts[i]));
        if (titles) titles->push_back(names[i]);
    }
    return true;
}

}  // namespace krv
