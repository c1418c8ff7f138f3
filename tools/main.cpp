// The command line of korvenda: run the suite (on the real terminal or headless), make an
// installation, and dump or load a data file.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "data/files.h"
#include "runtime/append_group.h"
#include "runtime/clock.h"
#include "runtime/installation.h"
#include "runtime/postgres.h"
#include "runtime/record_engine.h"
#include "runtime/session.h"
#include "runtime/settings.h"
#include "runtime/terminal.h"
#include "runtime/utility.h"
#include "tools/command_line.h"
#include "tools/commands.h"

namespace {

using namespace krv;
namespace fs = std::filesystem;

constexpr int EXIT_USAGE = 64;
constexpr int EXIT_NO_TERMINAL = 2;
constexpr int EXIT_IN_USE = 3;

const char* const USAGE =
    "usage: korvenda [-C DIR] [COMMAND] (options may stand anywhere; --opt=value as --opt value)\n"
    "       korvenda                      start the main menu in the current directory\n"
    "       korvenda PROGRAM              start that program (KRV03000, ...)\n"
    "       korvenda init [DIR] [--password] [--group NAME] [--database URL]\n"
    "                                     make a new installation, every file in its starting state;\n"
    "                                     --password reads the five passwords' value from the terminal\n"
    "                                     (not shown) or from the first line of standard input;\n"
    "                                     --group gives DIR to the office group NAME (setgid, 2770);\n"
    "                                     --database keeps the data files in that PostgreSQL database\n"
    "                                     (postgresql://..., no password in it; DIR's KORVENDA.CFG names it)\n"
    "       korvenda demo [DIR] [--group NAME] [--database URL]\n"
    "                                     make a new installation with sample data\n"
    "       korvenda dump FILE            print a data file's records, one a line\n"
    "       korvenda load FILE [--wait SECONDS] < LINES\n"
    "                                     replace a data file's records, all or nothing\n"
    "       korvenda who                  list the programs running on the installation\n"
    "       korvenda --keys SCRIPT PROG   run PROG headless with keys from SCRIPT (a file, or -)\n"
    "       korvenda backup FILE [--with-lpt1] [--wait SECONDS]\n"
    "                                     write a consistent copy of the installation into the archive\n"
    "                                     FILE, or standard output for - (waits for the programs\n"
    "                                     running there to end, with --wait at most SECONDS);\n"
    "                                     --with-lpt1 adds the printed reports\n"
    "       korvenda restore FILE DIR [--database URL]\n"
    "                                     make a new installation DIR from a backup archive, checked\n"
    "                                     against its manifest (its data files in that database)\n"
    "       korvenda print N              send the last N reports of LPT1 to the print queue again\n"
    "       korvenda pdf OUT.pdf [--last N]\n"
    "                                     render LPT1's reports (or the last N) as a PDF\n"
    "options:\n"
    "       -C DIR                        work in DIR as if korvenda was started there (before any\n"
    "                                     command; several -C are taken one after the other)\n"
    "       -h, --help, help              show this help\n"
    "       --version                     show the version\n"
    "keys: Alt+1 .. Alt+9 and Alt+0 act as F1 .. F10 where the terminal takes the function keys.\n"
    "See korvenda(1).\n";

// Set when korvenda started with its standard input closed.
bool input_closed = false;

// Whether the installation's lock files can be made in dir: the programs of the suite share
// the installation through them (runtime/installation.h).
bool lock_files_writable(const fs::path& dir) {
    int fd = open_own_file(dir / FILES_LOCK, O_RDWR | O_CREAT);
    if (fd < 0) {
        const int error = errno;
        if (error == ELOOP || error == NOT_A_REGULAR_FILE)
            std::cerr << "korvenda: cannot start in " << fs::absolute(dir).lexically_normal().string() << ": its "
                      << FILES_LOCK << " " << own_file_problem(error) << "\n";
        else
            std::cerr << "korvenda: cannot write in " << fs::absolute(dir).string() << ": " << std::strerror(error)
                      << "\n";
        return false;
    }
    ::close(fd);
    return true;
}

// A command that works on the files (dump looking, load alone) takes its share of the
// installation as a program does, waiting for the programs in its way (at most `limit`).
// False when it cannot have it: the time ran out, or the lock files cannot be made (a read-only
// installation, where a dump reads all the same, since nobody can change the files).
bool take_installation(InstallationShare& share, std::string_view command, Use use,
                       std::optional<std::chrono::seconds> limit = std::nullopt) {
    const CommandWait waited = wait_for_the_files(share, command, use, limit, std::cerr);
    if (waited == CommandWait::unavailable && use != Use::looking)
        std::cerr << "korvenda " << command << ": cannot write in " << fs::absolute(".").string() << ": "
                  << std::strerror(share.error()) << "\n";
    return waited == CommandWait::taken;
}

// Work files left by a killed run are removed only while no other program is inside the files:
// beside another terminal, a work file may be the one its run is writing now.
void remove_stale_work_files_when_alone(const fs::path& dir) {
    InstallationShare share(dir, this_terminal());
    if (share.try_take(Use::alone) == InstallationShare::Outcome::taken) remove_stale_work_files(dir);
}

// korvenda who: the programs running on the installation, one a line.
// The list goes to standard output; a list that cannot be written there (a full disk, a closed
// pipe) is a failure, not a silent empty answer.
int list_running_programs(const fs::path& dir) {
    std::vector<RunningProgram> running = programs_running(dir);
    if (running.empty()) {
        fs::path where = fs::absolute(dir).lexically_normal();
        if (where.filename().empty()) where = where.parent_path();
        std::cout << "no program of the suite is running in " << where.string() << "\n";
    } else {
        auto column = [](std::string text, std::size_t width) {
            text.resize(std::max(text.size() + 1, width), ' ');
            return text;
        };
        // SINCE as ISO 8601 without a space (2027-01-03T08:15:00), so that the columns split on blanks.
        auto iso_8601 = [](std::string since) {
            std::replace(since.begin(), since.end(), ' ', 'T');
            return since;
        };
        // On a database, the sessions of every machine that uses it: which machine, last.
        const bool machines = engine::database_of(dir).has_value();
        std::cout << column("TERMINAL", 14) << column("PROGRAM", 10) << column("USE", 10) << column("SINCE", 20)
                  << (machines ? column("PID", 8) + "MACHINE\n" : "PID\n");
        for (const RunningProgram& p : running)
            std::cout << column(p.terminal, 14) << column(p.program, 10)
                      << column(p.waiting ? "waiting" : std::string(use_name(p.use)), 10)
                      << column(iso_8601(p.since), 20)
                      << (machines ? column(std::to_string(p.pid), 8) + p.machine : std::to_string(p.pid)) << "\n";
    }
    if (std::cout.flush()) return 0;
    std::cerr << "korvenda who: cannot write the list to standard output: " << std::strerror(errno) << "\n";
    return 1;
}

bool known_program(std::string_view id) {
    if (suite_programs().find(id)) return true;
    if (id.empty())
        std::cerr << "korvenda: the program name is empty\n";
    else
        std::cerr << "korvenda: there is no program " << id << "\n";
    return false;
}

// An installation names its database or has its system data or its patient file; started
// anywhere else the suite would create its lock and printer files there and fail at the first
// look-up.
bool holds_an_installation(const fs::path& dir) {
    std::error_code ec;
    return engine::database_of(dir) || fs::exists(dir / "STATIC.DAT", ec) || fs::exists(dir / "PATIENT.DAT", ec);
}

// The database of an installation that names one is reached before anything starts: a server
// that is gone or refuses says so at once, within the connect timeout.
bool database_reached_or_complain(const fs::path& dir, const std::string& who) {
    std::optional<std::string> url = engine::database_of(dir);
    if (!url) return true;
    std::string error;
    if (postgres::installation_connection(*url, error)) return true;
    std::cerr << who << "cannot reach the database " << *url << " of this installation: " << error << "\n";
    return false;
}

bool installation_or_complain(const fs::path& dir) {
    if (std::string problem = settings_file_problem(dir); !problem.empty()) {
        std::cerr << "korvenda: " << problem << "\n";
        return false;
    }
    if (holds_an_installation(dir)) return database_reached_or_complain(dir, "korvenda: ");
    std::cerr << "korvenda: " << fs::absolute(dir).lexically_normal().string()
              << " is not an installation of the suite (it has no STATIC.DAT and no PATIENT.DAT);\n"
              << "make one with \"korvenda init DIR\" (empty) or \"korvenda demo DIR\" (sample data) and start the\n"
              << "suite in that directory\n";
    return false;
}

void print_nonblank_lines(const std::string& screen) {
    std::istringstream lines(screen);
    for (std::string line; std::getline(lines, line);) {
        std::size_t end = line.find_last_not_of(' ');
        if (end != std::string::npos) std::cerr << line.substr(0, end + 1) << "\n";
    }
}

int run_on_terminal(std::string_view program) {
    if (!known_program(program)) return 1;
    if (!installation_or_complain(".")) return 1;
    warn_about_settings(".", program, std::cerr);
    if (!lock_files_writable(".")) return 1;
    remove_stale_work_files_when_alone(".");
    std::string error;
    std::unique_ptr<Terminal> term = open_ncurses_terminal(error);
    if (!term) {
        std::cerr << "korvenda: " << error << "\n";
        return EXIT_NO_TERMINAL;
    }
    SystemClock clock;
    Session session(".", *term, clock);
    int code = session.run(program);
    if (code != 0) {
        // A run that ended on a fatal error leaves its message on the screen; it stays
        // readable on the restored terminal.
        std::string last_screen = term->screen_text();
        term.reset();
        print_nonblank_lines(last_screen);
    }
    return code;
}

bool read_script(const std::string& source, std::string& text) {
    if (source == "-") {
        text.assign(std::istreambuf_iterator<char>(std::cin), {});
        return true;
    }
    std::ifstream in(source, std::ios::binary);
    if (!in) return false;
    text.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

int run_headless(const std::string& script_source, std::string_view program) {
    std::string script, error;
    if (!read_script(script_source, script)) {
        std::cerr << "korvenda: cannot read the key script " << script_source << "\n";
        return 1;
    }
    std::vector<Key> keys;
    if (!parse_key_script(script, keys, error)) {
        std::cerr << "korvenda: " << error << "\n";
        return EXIT_USAGE;
    }
    if (!known_program(program)) return 1;
    if (!installation_or_complain(".")) return 1;
    warn_about_settings(".", program, std::cerr);
    if (!lock_files_writable(".")) return 1;
    remove_stale_work_files_when_alone(".");

    VirtualTerminal term(std::move(keys));
    term.keep_snapshots = false;
    term.on_snapshot = [](const VirtualTerminal::Snapshot& s) { std::cout << s.heading() << "\n" << s.screen; };
    SystemClock system_clock;
    TestClock clock(system_clock.date(), system_clock.time());  // pauses take no real time
    Session session(".", term, clock);
    int code = 0;
    try {
        code = session.run(program);
        if (code != 0)
            std::cout << "--- " << term.program() << " ended with return code " << code << "\n" << term.screen_text();
    } catch (const KeysRanOut&) {
        std::cout << "keys ran out in " << term.program() << "\n";
    }
    // The screens are the run's output: a run whose screens could not be written did not do
    // what was asked.
    if (!std::cout.flush()) {
        std::cerr << "korvenda: cannot write the screens of the run to standard output\n";
        return code != 0 ? code : 1;
    }
    return code;
}

// The password of a new installation, never from the command line (where every user of the
// machine sees it in the process list): typed on the terminal without echo, or the first line
// of standard input.
bool read_password(std::string& password) {
    const bool typed = ::isatty(STDIN_FILENO);
    termios saved{};
    if (typed) {
        std::cerr << "Password for the new installation: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    const bool got = !input_closed && static_cast<bool>(std::getline(std::cin, password));
    if (typed) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::cerr << "\n";
    }
    if (!got) std::cerr << "korvenda init: no password could be read from standard input\n";
    return got;
}

// The office group an installation is made for (--group NAME): its id, or nothing with a message
// when there is no such group or this user may not give a directory to it (only its members
// may, and root).
std::optional<gid_t> office_group(const std::string& name, const char* verb) {
    std::vector<char> buffer(1 << 16);
    group entry{};
    group* found = nullptr;
    if (::getgrnam_r(name.c_str(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
        std::cerr << "korvenda " << verb << ": there is no group " << name << "; nothing was made\n";
        return std::nullopt;
    }
    const gid_t gid = found->gr_gid;
    std::vector<gid_t> mine(static_cast<std::size_t>(std::max(::getgroups(0, nullptr), 0)));
    mine.resize(static_cast<std::size_t>(std::max(::getgroups(static_cast<int>(mine.size()), mine.data()), 0)));
    if (::geteuid() != 0 && gid != ::getegid() && std::find(mine.begin(), mine.end(), gid) == mine.end()) {
        std::cerr << "korvenda " << verb << ": you are not a member of the group " << name
                  << ", so the installation cannot be given to it; nothing was made\n";
        return std::nullopt;
    }
    return gid;
}

// The new installation's directory for its office group: the group's, for the owner and the
// group only, and setgid, so that every file and folder made in it takes the group whoever of
// the group makes it.
bool give_to_group(const fs::path& dir, gid_t gid, const char* verb) {
    if (::chown(dir.c_str(), static_cast<uid_t>(-1), gid) == 0 && ::chmod(dir.c_str(), 02770) == 0) return true;
    std::cerr << "korvenda " << verb << ": cannot give " << dir.string() << " to the group: " << std::strerror(errno)
              << "; nothing was made\n";
    return false;
}

// A word as a shell takes it: as it stands when it holds only characters the shell passes on,
// otherwise in single quotes.
std::string shell_word(const std::string& word) {
    if (!word.empty() &&
        word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-./=+:,@%") ==
            std::string::npos)
        return word;
    std::string quoted = "'";
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// "korvenda" when that name on the PATH is this program (the package installed), else this
// program's own path (a build in a clone).
std::string how_to_call_korvenda() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return "korvenda";
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string d; std::getline(dirs, d, ':');) {
        if (d.empty()) continue;
        const fs::path candidate = fs::path(d) / "korvenda";
        if (fs::exists(candidate, ec)) return fs::equivalent(candidate, self, ec) ? "korvenda" : self.string();
    }
    return self.string();
}

// The KORVENDA.CFG of an installation on a database: the URL must be one libpq reads, without a
// password, and its server must answer. False, having said why, when it cannot be used.
bool usable_database(const std::string& url, const std::string& who) {
    if (!url.starts_with("postgresql://") && !url.starts_with("postgres://")) {
        std::cerr << who << "--database takes a connection URL (postgresql://...), not " << url << "\n";
        return false;
    }
    std::string error;
    if (postgres::names_a_password(url)) {
        std::cerr << who << postgres::PASSWORD_REFUSED << "\n";
        return false;
    }
    if (!postgres::Connection::open(url, error)) {
        std::cerr << who << "cannot reach the database " << url << ": " << error << "\n";
        return false;
    }
    return true;
}

// The new installation's settings name its database; the directory holds no settings yet.
bool write_database_setting(const fs::path& dir, const std::string& url, const std::string& who) {
    const fs::path settings = dir / std::string(SETTINGS_FILE);
    if (file_exists(settings)) {
        std::cerr << who << settings.string() << " already exists; add the line \"database = " << url
                  << "\" to it instead\n";
        return false;
    }
    const fs::path work = dir / ("." + std::string(SETTINGS_FILE) + ".new");
    if (write_work_file(work, std::string(DATABASE_SETTING) + " = " + url + "\n") && rename_file(work, settings))
        return true;
    std::cerr << who << "cannot write " << settings.string() << ": " << std::strerror(errno) << "\n";
    return false;
}

// korvenda init [DIR] [--password] [--group NAME] [--database URL], korvenda demo [DIR] [--group
// NAME] [--database URL].
int make_installation(std::optional<fs::path> dir, bool ask_password, const std::optional<std::string>& group_name,
                      const std::optional<std::string>& database, bool demo) {
    const char* verb = demo ? "demo" : "init";
    const std::string who = "korvenda " + std::string(verb) + ": ";
    if (database && !usable_database(*database, who)) return 1;
    std::string password = DEFAULT_PASSWORD;
    const fs::path where = dir.value_or(".");
    std::optional<gid_t> gid;
    if (group_name && !(gid = office_group(*group_name, verb))) return 1;
    // Without a directory the new installation fills the current one: only an empty one, so
    // that a command typed in the wrong place (a home directory) leaves it as it was.
    std::error_code ec;
    if (!dir && !fs::is_empty(".", ec)) {
        std::cerr << "korvenda " << verb << ": the current directory " << fs::current_path(ec).string()
                  << " is not empty; name the directory of the new installation (korvenda " << verb
                  << " DIR) or start in an empty one\n";
        return 1;
    }
    if (ask_password && !read_password(password)) return 1;
    if (!valid_password(password)) {
        std::cerr << "korvenda init: the password must be 1 to 8 printable characters without spaces\n";
        return 1;
    }
    if (gid && fs::exists(where, ec) && !(fs::is_directory(where, ec) && fs::is_empty(where, ec))) {
        std::cerr << "korvenda " << verb << ": " << where.string()
                  << " is not empty; --group makes the installation in a new or empty directory\n";
        return 1;
    }
    const bool made = !fs::exists(where, ec) && fs::create_directories(where, ec);
    if (ec || !fs::is_directory(where, ec)) {
        std::cerr << "korvenda " << verb << ": cannot make the directory " << where.string()
                  << (ec ? ": " + ec.message() : std::string()) << "\n";
        return 1;
    }
    int code = 1;
    if (gid && !give_to_group(where, *gid, verb)) {
        if (made) fs::remove_all(where, ec);
        return 1;
    }
    if (database && !write_database_setting(where, *database, who)) {
        if (made) fs::remove_all(where, ec);
        return 1;
    }
    {
        InstallationShare share(where, this_terminal());
        if (share.try_take(Use::alone) != InstallationShare::Outcome::taken) {
            std::cerr << "korvenda " << verb << ": the suite is running in " << fs::absolute(where).string() << "\n";
            code = EXIT_IN_USE;
        } else {
            code = demo ? demo_installation(where, std::cerr) : init_installation(where, password, std::cerr);
        }
    }
    if (code != 0 && database) fs::remove(where / std::string(SETTINGS_FILE), ec);
    if (code != 0 && made) fs::remove_all(where, ec);  // nothing left behind of a refused installation
    if (code == 0) {
        fs::path shown = fs::absolute(where).lexically_normal();
        if (shown.filename().empty()) shown = shown.parent_path();
        std::cout << "korvenda " << verb << ": " << (demo ? "a demo installation" : "a new installation") << " is in "
                  << shown.string() << "; start the suite there with\n  " << shell_word(how_to_call_korvenda())
                  << " -C " << shell_word(shown.string()) << "\n";
    }
    return code;
}

// A descriptor 0, 1 or 2 that is closed at start is opened on /dev/null, so that no data file
// opened later takes its number and receives what is meant for the terminal.
void open_missing_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        if (fd == 0) input_closed = true;
        int null = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

int load(const fs::path& file, std::optional<std::chrono::seconds> limit) {
    if (input_closed) {
        std::cerr << "korvenda load: " << file.string() << ": cannot read the input (standard input is closed); "
                  << "the file is unchanged\n";
        return 1;
    }
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    InstallationShare share(dir, this_terminal());
    if (!take_installation(share, "load", Use::alone, limit)) {
        std::cerr << "korvenda load: " << file.string() << " is unchanged\n";
        return 1;
    }
    remove_stale_work_files(dir);
    // A half-done append is taken back before the file is replaced: later, its journal would
    // cut the loaded file back to the old size.
    if (FileFailure f = recover_appends(dir); f.failed()) {
        std::cerr << "korvenda load: cannot take back the unfinished change of " << APPEND_JOURNAL << " (" << f.file
                  << ", status " << f.status.text() << "); the file is unchanged\n";
        return 1;
    }
    return load_file(file, STDIN_FILENO, std::cerr);
}

// -C DIR, as git -C and make -C: korvenda works in DIR as if started there (a desktop launcher
// or a front-desk login shell starts the suite on the office's directory). Several are followed
// one after the other.
bool enter_chosen_directories(const std::vector<std::string>& directories) {
    for (const std::string& dir : directories) {
        if (::chdir(dir.c_str()) != 0) {
            std::cerr << "korvenda: -C " << dir << ": " << std::strerror(errno) << "\n";
            return false;
        }
    }
    return true;
}

// A command line that cannot be understood: what is wrong, in one line, and where help is.
int usage_error(const std::string& error) {
    std::cerr << "korvenda: " << error << "\nTry 'korvenda --help'\n";
    return EXIT_USAGE;
}

// A dump reads beside the programs that look and enter, and waits for one that has the files alone.
int dump(const fs::path& file) {
    fs::path dir = file.has_parent_path() ? file.parent_path() : fs::path(".");
    InstallationShare share(dir, this_terminal());
    if (holds_an_installation(dir)) take_installation(share, "dump", Use::looking);
    return dump_file(file, std::cout, std::cerr);
}

}  // namespace

int main(int argc, char** argv) {
    open_missing_standard_descriptors();
    // The files hold the practice's passwords and its patients: they are for the owner and the
    // group of the installation only.
    ::umask(007);
    // A file size limit (ulimit -f) is met like a full disk: the write fails with "34" and the
    // program reports it, instead of the process being killed without a word.
    ::signal(SIGXFSZ, SIG_IGN);
    try {
        CommandLine line;
        std::string error;
        if (!parse_command_line(argc, argv, line, error)) return usage_error(error);
        if (!enter_chosen_directories(line.directories)) return 1;
        if (line.help) {
            std::cout << USAGE;
            return 0;
        }
        if (line.version) {
            std::cout << "korvenda " << KORVENDA_VERSION << "\n";
            return 0;
        }
        const std::string& command = line.command;
        const std::vector<std::string>& operands = line.operands;
        auto operand = [&](std::size_t i) {
            return i < operands.size() ? std::optional<fs::path>(operands[i]) : std::nullopt;
        };
        if (command.empty() && line.keys) return run_headless(*line.keys, operands[0]);
        if (command.empty()) return run_on_terminal(operands.empty() ? "KRV01000" : operands[0]);
        if (command == "init" || command == "demo")
            return make_installation(operand(0), line.password, line.group, line.database, command == "demo");
        // The commands on the files of an installation on a database say at once when it cannot
        // be reached, rather than find no files or nobody running.
        const fs::path files_dir = command == "dump" || command == "load"
                                       ? (fs::path(operands[0]).has_parent_path() ? fs::path(operands[0]).parent_path()
                                                                                  : fs::path("."))
                                       : fs::path(".");
        if ((command == "dump" || command == "load" || command == "who" || command == "backup") &&
            !database_reached_or_complain(files_dir, "korvenda " + command + ": "))
            return 1;
        if (command == "dump") return dump(operands[0]);
        if (command == "who") return list_running_programs(".");
        if (command == "load") return load(operands[0], line.wait);
        if (command == "restore")
            return restore_installation(operands[0], operands[1], std::cout, std::cerr, line.database);
        warn_about_settings(".", command, std::cerr);
        if (command == "backup")
            return backup_installation(".", operands[0], line.with_lpt1, std::cout, std::cerr, line.wait);
        if (command == "print") return reprint_reports(".", line.count, std::cout, std::cerr);
        return write_reports_pdf(".", operands[0], line.last, std::cout, std::cerr);
    } catch (const std::exception& e) {
        std::cerr << "korvenda: " << e.what() << "\n";
        return 1;
    }
}
