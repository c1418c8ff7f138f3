#pragma once
// Several terminals on one installation: the share of the files each program takes, and the
// record of which program runs where.
//
// Two locks of the data directory, both flock() locks held by the open file, so that the
// kernel frees them with the process however it ends (kill -9, a dropped connection):
// - KORVENDA.LCK, the files: shared by looking and entering programs, exclusive for a program
//   that needs the files alone;
// - KORVENDA.RUN/GATE, the way in: a program that needs the files alone holds it exclusively
//   from the moment it asks until it ends, so that no program comes in while it waits for the
//   others to leave; a sharing program only passes through it on its way in.
//
// On an installation whose files live in a database, both locks are the database's advisory
// locks and the records rows of its table korvenda_sessions (runtime/postgres_shares.h), so that
// they span every machine that uses it.
//
// Each running session keeps a small record in KORVENDA.RUN (terminal, program, how it uses the
// files, since when), locked by its owner for as long as it lives. A record whose lock is free
// belongs to a process that is gone: it is ignored and removed. What a record says is only
// shown, never used to decide who may go in; the locks decide that.
#include <chrono>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/session.h"

namespace krv {

namespace postgres {
class SessionLocks;
enum class InstallationLock;
}  // namespace postgres

inline constexpr const char* FILES_LOCK = "KORVENDA.LCK";
inline constexpr const char* RUN_FOLDER = "KORVENDA.RUN";

// One running program, as its record says.
struct RunningProgram {
    std::string terminal;
    std::string program;
    Use use = Use::nothing;
    bool waiting = false;  // needs the files alone and waits for the others to leave
    std::string since;     // YYYY-MM-DD HH:MM:SS, local time
    long pid = 0;
    std::string machine;  // on an installation on a database: the machine it runs on
};

// The programs running on the installation in dir, oldest first; records of processes that
// are gone are removed on the way.
std::vector<RunningProgram> programs_running(const std::filesystem::path& dir);

std::string_view use_name(Use use);  // "menu", "looking", "entering", "alone"

// The terminal this process runs on ("pts/3"), or "headless".
std::string this_terminal();

// One session's share of the installation and its record.
class InstallationShare {
public:
    InstallationShare(std::filesystem::path dir, std::string terminal);
    ~InstallationShare();
    InstallationShare(const InstallationShare&) = delete;
    InstallationShare& operator=(const InstallationShare&) = delete;

    enum class Outcome {
        taken,          // the share is held
        alone_inside,   // a program that needs the files alone runs or waits
        others_inside,  // (alone only) the way in is held; other programs are still inside
        unavailable,    // the lock files cannot be made (error() says why)
    };
    // Takes the share `use` needs without waiting, keeping what is held when it is the same
    // kind. A program that needs the files alone keeps the way in while others_inside, so that
    // nobody else comes in; release() gives it up, and so does taking a sharing use again. From
    // a share held (a sharing program's moment alone), the share stays held while others_inside
    // or alone_inside; from the files alone back to a share, the files are never let go of in
    // between. Only a holder of the way in ever has the files alone.
    Outcome try_take(Use use);
    void release();
    Use held() const { return held_; }
    int error() const { return error_; }
    // The lock file or folder that could not be made or opened, when error() is set.
    const std::filesystem::path& error_path() const { return error_path_; }

    // Writes the record: `program` now runs (or waits) on this session's terminal.
    void announce(std::string_view program, Use use, bool waiting);

    // The running programs other than this session's.
    std::vector<RunningProgram> others() const;

private:
    Outcome take_alone_from_share();
    Outcome share_again(Use use);
    void let_go_of_gate();
    bool open_locks();
    enum class Which { files, gate };
    bool try_lock(Which which, int operation);
    void wait_for_lock(Which which, int operation);
    void unlock(Which which);
    static postgres::InstallationLock lock_of(Which which);
    bool failed(int error, const std::filesystem::path& path);
    void open_record();
    void remove_record();

    std::filesystem::path dir_;
    std::string terminal_;
    std::optional<std::string> database_;  // the installation's database, or none (flock on its lock files)
    std::unique_ptr<postgres::SessionLocks> session_;
    int files_fd_ = -1;
    int gate_fd_ = -1;
    int files_mode_ = 0, gate_mode_ = 0;  // the lock held: LOCK_SH, LOCK_EX or none
    bool gate_held_ = false;
    int record_fd_ = -1;
    std::filesystem::path record_path_;
    Use held_ = Use::nothing;
    int error_ = 0;
    std::filesystem::path error_path_;
};

// The driver's step before each program: takes the share `use` needs. A program that needs the
// files alone and finds others inside says how many and waits for them (Esc gives up); any
// program that finds one that needs the files alone running says which and where. False when
// the program must not start; the screen then shows why.
bool enter_installation(Session& session, InstallationShare& share, std::string_view program, Use use);

// A command of korvenda that works on the files (backup and load alone, dump looking) takes its
// share as a program does, waiting for the programs in its way: it tells err once which they
// are (terminal, program, how it uses the files, since when) and waits for them to leave, at
// most `limit` when given. While a command that needs the files alone waits, it holds the way
// in, so that programs started meanwhile wait behind it. timed_out: the time ran out, err says
// who was still in the way, and nothing is held. unavailable: the lock files cannot be made
// (share.error() says why).
enum class CommandWait { taken, timed_out, unavailable };
CommandWait wait_for_the_files(InstallationShare& share, std::string_view command, Use use,
                               std::optional<std::chrono::seconds> limit, std::ostream& err);

// A sharing program's moment alone (Session::take_files_alone): takes the files alone from the
// share held, waiting with the same screens as the driver. False, the share held as before,
// when the operator gave up or another program has or waits for the files alone.
bool take_files_alone_from_share(Session& session, InstallationShare& share, std::string_view program);
// After that moment, back to the share `use` (looking or entering).
void share_files_again(InstallationShare& share, std::string_view program, Use use);

}  // namespace krv
