#include "runtime/installation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <ostream>
#include <thread>

#include "runtime/change_lock.h"
#include "runtime/postgres_shares.h"
#include "runtime/record_engine.h"
#include "runtime/settings.h"
#include "runtime/utility.h"

namespace krv {

namespace fs = std::filesystem;

namespace {

constexpr const char* GATE_FILE = "GATE";
constexpr std::size_t FIELD_LIMIT = 32;

// A lock file of the suite: a regular file, never one through a symbolic link.
int open_lock_file(const fs::path& path) { return open_own_file(path, O_RDWR | O_CREAT); }

// KORVENDA.RUN as a real directory of the installation: a symbolic link there would put the
// session records and the gate wherever it names. 0 or an errno.
int run_folder_problem(const fs::path& folder) {
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0) return errno;
    if (S_ISLNK(st.st_mode)) return ELOOP;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

// LOCK_NB makes this answer at once. False means that the lock is held elsewhere or that flock()
// failed for another reason; callers treat both alike.
bool lock(int fd, int operation) { return ::flock(fd, operation | LOCK_NB) == 0; }

std::string now_text() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    // The text is 19 characters of fixed width with the largest unit first, so comparing two of
    // them as strings compares the times. The sort in live_records relies on this.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// What a record may show: printable characters only, cut to a field's length.
std::string shown(std::string_view text) {
    std::string out;
    // Tabs and line ends become '?' too, so a field cannot break the layout of a record. A letter
    // of two bytes in UTF-8 gives two question marks.
    for (char c : text) {
        if (out.size() == FIELD_LIMIT) break;
        out += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return out;
}

Use use_named(std::string_view name) {
    for (Use use : {Use::looking, Use::entering, Use::alone})
        if (name == use_name(use)) return use;
    // "menu" and unknown words both end here, so the text written for Use::nothing reads back as
    // Use::nothing.
    return Use::nothing;
}

// pid, terminal, program, use, state, since: one line of fields split by tabs.
std::string record_line(std::string_view terminal, std::string_view program, Use use, bool waiting) {
    std::string line = std::to_string(::getpid());
    for (std::string_view field : {terminal, program, use_name(use), std::string_view(waiting ? "waiting" : "running")})
        line.append("\t").append(shown(field));
    return line + "\t" + now_text() + "\n";
}

// Accepts any bytes, including an empty or half-written record: what is missing becomes an empty
// field, pid 0 or Use::nothing.
RunningProgram parse_record(std::string_view text) {
    std::vector<std::string_view> fields;
    text = text.substr(0, text.find('\n'));
    while (fields.size() < 6) {
        std::size_t tab = text.find('\t');
        fields.push_back(text.substr(0, tab));
        if (tab == std::string_view::npos) break;
        text.remove_prefix(tab + 1);
    }
    // Fills a short record up with empty fields, so that the fixed indexes below exist.
    fields.resize(6);
    RunningProgram p;
    for (char c : fields[0]) {
        // The size is tested before each digit is added: 99999999 may still grow to 999999999, and
        // then the loop stops, so the number fits even a 32-bit long. "12x" gives 12.
        if (c < '0' || c > '9' || p.pid > 99999999) break;
        p.pid = p.pid * 10 + (c - '0');
    }
    p.terminal = shown(fields[1]);
    p.program = shown(fields[2]);
    p.use = use_named(fields[3]);
    p.waiting = fields[4] == "waiting";
    p.since = shown(fields[5]);
    return p;
}

// A record nobody holds any longer is removed, unless its name was meanwhile given to a new one.
void remove_if_same(const fs::path& path, int fd) {
    struct stat held {
    }, named{};
    // Device and inode together identify a file. lstat() looks at the name itself, so a symbolic
    // link put in its place does not count as the same file.
    if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_ino == named.st_ino &&
        held.st_dev == named.st_dev)
        ::unlink(path.c_str());
}

// A work file of a record that was never put in place (its maker was killed) is removed once it
// is a minute old and nobody holds it.
void remove_stale_work_file(const fs::path& path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe that has no writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return;
    struct stat st {};
    // The age matters because a work file is unlocked for a moment between its creation and its
    // maker's flock(); a free lock alone would not prove it abandoned. Closing the file frees the
    // shared lock taken here.
    if (lock(fd, LOCK_SH) && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && std::time(nullptr) - st.st_mtime > 60)
        remove_if_same(path, fd);
    ::close(fd);
}

struct FoundRecord {
    std::string name;
    RunningProgram program;
};

std::vector<FoundRecord> live_records(const fs::path& dir) {
    std::vector<FoundRecord> found;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir / RUN_FOLDER, ec)) {
        const std::string name = entry.path().filename().string();
        if (name == GATE_FILE || name == CHANGE_LOCK_FILE) continue;
        if (name.starts_with(".")) {
            remove_stale_work_file(entry.path());
            continue;
        }
        int fd = ::open(entry.path().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat st {};
        if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            ::close(fd);
            continue;
        }
        if (lock(fd, LOCK_SH)) {  // nobody holds it: its process is gone
            remove_if_same(entry.path(), fd);
            ::close(fd);
            continue;
        }
        char text[512];
        ssize_t n = ::pread(fd, text, sizeof text, 0);
        ::close(fd);
        found.push_back({name, parse_record(std::string_view(text, n > 0 ? static_cast<std::size_t>(n) : 0))});
    }
    std::sort(found.begin(), found.end(), [](const FoundRecord& a, const FoundRecord& b) {
        return std::tie(a.program.since, a.program.pid, a.name) < std::tie(b.program.since, b.program.pid, b.name);
    });
    return found;
}

// Shared by all sessions of the process; being atomic, it gives each its own number even when they
// start on different threads.
std::atomic<int> sessions_made{0};

std::string machine_name() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return "?";
    return shown(name);
}

RunningProgram program_of(const postgres::SessionRow& row) {
    RunningProgram p;
    p.terminal = shown(row.terminal);
    p.machine = shown(row.machine);
    p.program = shown(row.program);
    p.use = use_named(row.use);
    p.waiting = row.waiting;
    p.since = shown(row.since);
    p.pid = row.pid;
    return p;
}

}  // namespace

std::string_view use_name(Use use) {
    switch (use) {
        case Use::looking: return "looking";
        case Use::entering: return "entering";
        case Use::alone: return "alone";
        default: return "menu";
    }
}

std::string this_terminal() {
    // Standard output is the second choice, for a program whose input is redirected but whose
    // screen is still a terminal.
    for (int fd : {STDIN_FILENO, STDOUT_FILENO}) {
        if (!::isatty(fd)) continue;
        if (const char* name = ::ttyname(fd)) {
            std::string_view path(name);
            if (path.starts_with("/dev/")) path.remove_prefix(5);
            return std::string(path);
        }
    }
    return "headless";
}

std::vector<RunningProgram> programs_running(const fs::path& dir) {
    std::vector<RunningProgram> programs;
    if (std::optional<std::string> url = engine::database_of(dir)) {
        for (const postgres::SessionRow& row : postgres::live_sessions(*url)) programs.push_back(program_of(row));
        return programs;
    }
    for (FoundRecord& r : live_records(dir)) programs.push_back(std::move(r.program));
    return programs;
}

InstallationShare::InstallationShare(fs::path dir, std::string terminal)
    : dir_(std::move(dir)), terminal_(std::move(terminal)), database_(engine::database_of(dir_)) {}

InstallationShare::~InstallationShare() {
    release();
    remove_record();
    session_.reset();
    for (int fd : {files_fd_, gate_fd_})
        if (fd >= 0) ::close(fd);
}

bool InstallationShare::open_locks() {
    if (database_) {
        if (!session_) session_ = std::make_unique<postgres::SessionLocks>(*database_);
        std::string error;
        return session_->connect(error) || failed(ECONNREFUSED, dir_ / std::string(SETTINGS_FILE));
    }
    if (files_fd_ >= 0 && gate_fd_ >= 0) return true;
    const fs::path folder = dir_ / RUN_FOLDER;
    if (::mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) return failed(errno, folder);
    if (int problem = run_folder_problem(folder)) return failed(problem, folder);
    if (files_fd_ < 0 && (files_fd_ = open_lock_file(dir_ / FILES_LOCK)) < 0) return failed(errno, dir_ / FILES_LOCK);
    if (gate_fd_ < 0 && (gate_fd_ = open_lock_file(folder / GATE_FILE)) < 0) return failed(errno, folder / GATE_FILE);
    return true;
}

// A lock of the installation, without waiting: flock() on its file, or the database's advisory
// lock. Either way a lock held in another mode is let go of first, as flock() converts a lock.
bool InstallationShare::try_lock(Which which, int operation) {
    int& mode = which == Which::files ? files_mode_ : gate_mode_;
    if (!database_) {
        const bool taken = lock(which == Which::files ? files_fd_ : gate_fd_, operation);
        mode = taken ? operation : 0;
        return taken;
    }
    if (mode == operation) return true;
    unlock(which);
    const bool taken = session_->try_lock(lock_of(which), operation == LOCK_SH);
    mode = taken ? operation : 0;
    return taken;
}

void InstallationShare::wait_for_lock(Which which, int operation) {
    int& mode = which == Which::files ? files_mode_ : gate_mode_;
    if (!database_) {
        const int fd = which == Which::files ? files_fd_ : gate_fd_;
        while (::flock(fd, operation) != 0 && errno == EINTR) {
        }
        mode = operation;
        return;
    }
    if (mode == operation) return;
    unlock(which);
    session_->wait_for(lock_of(which), operation == LOCK_SH);
    mode = operation;
}

void InstallationShare::unlock(Which which) {
    int& mode = which == Which::files ? files_mode_ : gate_mode_;
    if (mode == 0) return;
    if (database_)
        session_->unlock(lock_of(which), mode == LOCK_SH);
    else
        ::flock(which == Which::files ? files_fd_ : gate_fd_, LOCK_UN);
    mode = 0;
}

postgres::InstallationLock InstallationShare::lock_of(Which which) {
    return which == Which::files ? postgres::InstallationLock::files : postgres::InstallationLock::gate;
}

bool InstallationShare::failed(int error, const fs::path& path) {
    error_ = error;
    error_path_ = path;
    return false;
}

InstallationShare::Outcome InstallationShare::try_take(Use use) {
    if (use == Use::nothing) {
        release();
        return Outcome::taken;
    }
    const bool sharing = use != Use::alone;
    if (held_ != Use::nothing) {
        if (sharing && held_ == Use::alone) return share_again(use);
        if (!sharing && held_ != Use::alone) return take_alone_from_share();
        if (sharing) let_go_of_gate();  // a wait for the files alone given up
        held_ = use;
        return Outcome::taken;
    }
    if (!open_locks()) return Outcome::unavailable;
    if (sharing) {
        // Passing through the way in: closed while a program that needs the files alone waits or runs.
        if (!try_lock(Which::gate, LOCK_SH)) return Outcome::alone_inside;
        const bool inside = try_lock(Which::files, LOCK_SH);
        unlock(Which::gate);
        if (!inside) return Outcome::alone_inside;
        held_ = use;
        return Outcome::taken;
    }
    if (!gate_held_) {
        if (!try_lock(Which::gate, LOCK_EX)) return Outcome::alone_inside;
        gate_held_ = true;
    }
    if (!try_lock(Which::files, LOCK_EX)) return Outcome::others_inside;
    held_ = use;
    return Outcome::taken;
}

// flock() converts a lock by letting go of it first. Nobody takes the files alone without the
// way in, which this session holds here, so the share it let go of is there to take back at
// once (the wait is only for a holder that broke that rule).
InstallationShare::Outcome InstallationShare::take_alone_from_share() {
    if (!gate_held_) {
        if (!try_lock(Which::gate, LOCK_EX)) return Outcome::alone_inside;
        gate_held_ = true;
    }
    if (try_lock(Which::files, LOCK_EX)) {
        held_ = Use::alone;
        return Outcome::taken;
    }
    wait_for_lock(Which::files, LOCK_SH);
    return Outcome::others_inside;
}

InstallationShare::Outcome InstallationShare::share_again(Use use) {
    wait_for_lock(Which::files, LOCK_SH);
    let_go_of_gate();
    held_ = use;
    return Outcome::taken;
}

void InstallationShare::let_go_of_gate() {
    if (gate_held_) unlock(Which::gate);
    gate_held_ = false;
}

void InstallationShare::release() {
    if (held_ != Use::nothing) unlock(Which::files);
    let_go_of_gate();
    held_ = Use::nothing;
}

void InstallationShare::open_record() {
    if (database_ || record_fd_ >= 0 || !open_locks()) return;
    // pid-nnnnnn: the sessions of one process (tests run several) sort in the order they began.
    std::string count = std::to_string(++sessions_made);
    const std::string name = std::to_string(::getpid()) + "-" +
                             std::string(count.size() < 6 ? 6 - count.size() : 0, '0') + count;
    const fs::path work = dir_ / RUN_FOLDER / ("." + name + ".new");
    int fd = -1;
    for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
        fd = ::open(work.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
        if (fd < 0 && errno == EEXIST) ::unlink(work.c_str());  // left by a process of the same number
    }
    if (fd < 0) return;
    // Locked before it takes its name, so that nobody ever finds it unheld.
    if (::flock(fd, LOCK_EX) != 0 || ::rename(work.c_str(), (dir_ / RUN_FOLDER / name).c_str()) != 0) {
        ::unlink(work.c_str());
        ::close(fd);
        return;
    }
    record_fd_ = fd;
    record_path_ = dir_ / RUN_FOLDER / name;
}

void InstallationShare::announce(std::string_view program, Use use, bool waiting) {
    if (database_) {
        if (open_locks()) session_->announce(shown(terminal_), machine_name(), shown(program), use_name(use), waiting);
        return;
    }
    open_record();
    if (record_fd_ < 0) return;
    const std::string line = record_line(terminal_, program, use, waiting);
    // The new line first, then the old one's rest cut off: a reader takes the first line only.
    if (::pwrite(record_fd_, line.data(), line.size(), 0) == static_cast<ssize_t>(line.size()))
        if (::ftruncate(record_fd_, static_cast<off_t>(line.size())) != 0) return;
}

void InstallationShare::remove_record() {
    if (session_) session_->remove_record();
    if (record_fd_ < 0) return;
    ::unlink(record_path_.c_str());
    ::close(record_fd_);
    record_fd_ = -1;
}

std::vector<RunningProgram> InstallationShare::others() const {
    std::vector<RunningProgram> programs;
    if (database_) {
        const std::int64_t own = session_ ? session_->record_id() : 0;
        for (const postgres::SessionRow& row : postgres::live_sessions(*database_))
            if (row.id != own) programs.push_back(program_of(row));
        return programs;
    }
    const std::string own = record_path_.filename().string();
    for (FoundRecord& r : live_records(dir_))
        if (r.name != own) programs.push_back(std::move(r.program));
    return programs;
}

// ---- the commands' waits ----

namespace {

// Whether a program keeps a command that needs `use` out of the files.
bool in_the_way_of(const RunningProgram& p, Use use) {
    return use == Use::alone ? p.use != Use::nothing : p.use == Use::alone;
}

std::string programs_in_the_way(const std::vector<RunningProgram>& others, Use use) {
    std::string lines;
    for (const RunningProgram& p : others) {
        if (!in_the_way_of(p, use)) continue;
        std::string terminal = p.terminal, program = p.program;
        terminal.resize(std::max<std::size_t>(terminal.size() + 1, 13), ' ');
        program.resize(std::max<std::size_t>(program.size() + 1, 10), ' ');
        std::string how(p.waiting ? "waiting" : use_name(p.use));
        how.resize(10, ' ');
        lines += "  " + terminal + program + how + "since " + p.since + "\n";
    }
    return lines.empty() ? "  (a program that is just starting or leaving)\n" : lines;
}

}  // namespace

CommandWait wait_for_the_files(InstallationShare& share, std::string_view command, Use use,
                               std::optional<std::chrono::seconds> limit, std::ostream& err) {
    using Outcome = InstallationShare::Outcome;
    using Clock = std::chrono::steady_clock;
    share.announce(command, use, use == Use::alone);
    const Clock::time_point start = Clock::now();
    bool said = false;
    for (;;) {
        const Outcome outcome = share.try_take(use);
        if (outcome == Outcome::taken) break;
        if (outcome == Outcome::unavailable) return CommandWait::unavailable;
        if (!said) {
            err << "korvenda " << command << ": waiting for "
                << (use == Use::alone ? "the other programs of the suite to leave the files"
                                      : "the program that has the files alone to end")
                << (limit ? " (at most " + std::to_string(limit->count()) + " s):\n" : " (Ctrl-C gives up):\n")
                << programs_in_the_way(share.others(), use);
            said = true;
        }
        if (limit && Clock::now() - start >= *limit) {
            const std::string still = programs_in_the_way(share.others(), use);
            share.release();
            share.announce(command, Use::nothing, false);
            err << "korvenda " << command << ": gave up after " << limit->count() << " s; still in the way:\n" << still;
            return CommandWait::timed_out;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    share.announce(command, use, false);
    return CommandWait::taken;
}

// ---- the driver's screens ----

namespace {

using namespace std::chrono_literals;

std::string program_line(const RunningProgram& p) {
    std::string terminal = p.terminal;
    terminal.resize(std::max<std::size_t>(terminal.size(), 12), ' ');
    std::string program = p.program;
    program.resize(std::max<std::size_t>(program.size(), 10), ' ');
    std::string use = upper_cased(use_name(p.use));
    use.resize(10, ' ');
    return terminal + program + use + "SINCE " + p.since;
}

bool inside_the_files(const RunningProgram& p) { return p.use == Use::looking || p.use == Use::entering; }

void show_waiting(Terminal& term, std::string_view program, const std::vector<RunningProgram>& others) {
    std::vector<RunningProgram> inside;
    std::copy_if(others.begin(), others.end(), std::back_inserter(inside), inside_the_files);
    term.clear();
    std::string title(" ");
    title.append(program).append(" NEEDS THE FILES ALONE ");
    // Centres the title on 80 columns: with a program name of 8 letters the title has 32
    // characters and starts in column 25, leaving 24 free on either side.
    term.put(3, 41 - static_cast<int>(title.size()) / 2, title, REVERSE);
    // The list can be empty although the lock was refused, for instance when a program inside
    // could not write its record.
    std::string count = inside.empty()       ? std::string("ANOTHER PROGRAM IS USING THE FILES")
                        : inside.size() == 1 ? std::string("1 OTHER PROGRAM IS USING THE FILES:")
                                             : std::to_string(inside.size()) + " OTHER PROGRAMS ARE USING THE FILES:";
    term.put(7, 10, count, HIGHLIGHT);
    int line = 9;
    for (const RunningProgram& p : inside) {
        if (line > 18) break;
        term.put(line++, 10, program_line(p));
    }
    term.put(20, 10, "WAITING FOR THEM TO END");
    term.put(24, 1, " ESC - GIVE UP ", REVERSE);
    // Column 33 is just after the 23 characters that start in column 10.
    term.move_cursor(20, 33);
}

void show_alone_running(Session& session, const std::vector<RunningProgram>& others) {
    auto alone = std::find_if(others.begin(), others.end(),
                              [](const RunningProgram& p) { return p.use == Use::alone; });
    Terminal& term = session.term;
    term.clear();
    // The refusal came from a lock and the name comes from a record read later, so the program may
    // have ended in between or have no record.
    if (alone == others.end()) {
        term.put(10, 10, "ANOTHER PROGRAM NEEDS THE FILES ALONE", HIGHLIGHT);
    } else {
        term.put(10, 10,
                 alone->program + (alone->waiting ? " IS WAITING TO HAVE THE FILES ALONE" : " HAS THE FILES ALONE"),
                 HIGHLIGHT);
        term.put(11, 10, "ON " + alone->terminal + " SINCE " + alone->since);
    }
    term.put(13, 10, "NO OTHER PROGRAM CAN START UNTIL IT ENDS: TRY AGAIN LATER");
    session.pause(3);
}

// A program that needs the files alone waits for the others to leave; false when Esc gave up.
bool wait_for_the_others(Session& session, InstallationShare& share, std::string_view program) {
    std::vector<std::string> shown_lines;
    for (;;) {
        std::vector<RunningProgram> others = share.others();
        std::vector<std::string> lines;
        for (const RunningProgram& p : others)
            if (inside_the_files(p)) lines.push_back(program_line(p));
        if (lines != shown_lines || shown_lines.empty()) {
            show_waiting(session.term, program, others);
            session.term.show_wait_for_others();
            shown_lines = lines.empty() ? std::vector<std::string>{""} : lines;
        }
        if (session.term.escape_pressed()) return false;
        std::this_thread::sleep_for(100ms);
        if (share.try_take(Use::alone) == InstallationShare::Outcome::taken) return true;
    }
}

enum class Alone { held, gave_up, refused, unavailable };

// Asks for the files alone, from nothing or from a share: waits for the programs inside, listing
// them (Esc gives up). refused: another program has or waits for them alone.
Alone ask_for_the_files_alone(Session& session, InstallationShare& share, std::string_view program) {
    using Outcome = InstallationShare::Outcome;
    if (share.held() != Use::alone) share.announce(program, Use::alone, true);
    Outcome outcome = share.try_take(Use::alone);
    // The way in is also held for an instant by each sharing program passing through it.
    for (int attempt = 0; outcome == Outcome::alone_inside && attempt < 50; ++attempt) {
        std::this_thread::sleep_for(10ms);
        outcome = share.try_take(Use::alone);
    }
    switch (outcome) {
        case Outcome::taken: return Alone::held;
        case Outcome::others_inside: return wait_for_the_others(session, share, program) ? Alone::held : Alone::gave_up;
        case Outcome::alone_inside: return Alone::refused;
        default: return Alone::unavailable;
    }
}

}  // namespace

// A lock file or folder that is something else than the suite makes (a symbolic link, another
// kind of file), planted by someone who can write in the installation: no program starts
// through it, since its locks would lock nothing.
bool planted_lock(const InstallationShare& share) {
    const int e = share.error();
    return e == ELOOP || e == NOT_A_REGULAR_FILE || e == ENOTDIR;
}

void show_planted_lock(Session& session, const InstallationShare& share) {
    Terminal& term = session.term;
    term.clear();
    term.put(10, 10, upper_cased(share.error_path().filename().string() + " " + own_file_problem(share.error())),
             HIGHLIGHT);
    term.put(12, 10, "NO PROGRAM CAN START UNTIL IT IS REMOVED");
    session.pause(3);
}

bool enter_installation(Session& session, InstallationShare& share, std::string_view program, Use use) {
    Alone alone = Alone::held;
    if (use == Use::alone) {
        alone = ask_for_the_files_alone(session, share, program);
    } else if (const auto outcome = share.try_take(use); outcome == InstallationShare::Outcome::alone_inside) {
        alone = Alone::refused;
    } else if (outcome == InstallationShare::Outcome::unavailable) {
        alone = Alone::unavailable;
    }
    if (alone == Alone::unavailable && use != Use::nothing && planted_lock(share)) {
        show_planted_lock(session, share);
        return false;
    }
    if (alone == Alone::gave_up || alone == Alone::refused) {
        std::vector<RunningProgram> others = share.others();
        share.release();
        share.announce(program, Use::nothing, false);
        if (alone == Alone::refused) show_alone_running(session, others);
        return false;
    }
    // Lock files that cannot be made (a read-only installation): the program runs, and any
    // change it tries meets the file's own refusal.
    share.announce(program, use, false);
    return true;
}

bool take_files_alone_from_share(Session& session, InstallationShare& share, std::string_view program) {
    const Use own = share.held();
    if (own == Use::alone || own == Use::nothing) return true;
    Alone alone = ask_for_the_files_alone(session, share, program);
    if (alone == Alone::held) {
        share.announce(program, Use::alone, false);
        return true;
    }
    share.try_take(own);
    share.announce(program, own, false);
    if (alone == Alone::refused) show_alone_running(session, share.others());
    return false;
}

void share_files_again(InstallationShare& share, std::string_view program, Use use) {
    if (share.held() != Use::alone || use == Use::alone) return;
    share.try_take(use);
    share.announce(program, use, false);
}

}  // namespace krv
