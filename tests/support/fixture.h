#pragma once
// What program tests share: a temporary data directory, a headless run of a program on the
// virtual terminal, and reads of what the files hold.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "runtime/session.h"
#include "runtime/terminal.h"

namespace krv::test {

// When set, the PostgreSQL server the tests make their installations on (a connection URL, as
// scripts/pg-test-server prints it): every TempDir is then an installation whose data files live
// in a schema of its own there (named in its KORVENDA.CFG), dropped with the directory.
inline constexpr const char* TEST_DATABASE_VARIABLE = "KORVENDA_TEST_DATABASE";

// The URL of `schema` on the server `server` names.
std::string database_url(const std::string& server, const std::string& schema);

// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / std::string(name); }
    // The schema that holds the directory's data files on the test server ("" when none).
    const std::string& schema() const { return schema_; }
    bool on_database() const { return !schema_.empty(); }

private:
    void make_database_installation(const std::string& server, const std::string& name);
    std::filesystem::path path_;
    std::string schema_, server_;
};

// The keys of a script (see parse_key_script); a script that does not parse fails the test.
std::vector<Key> keys(std::string_view script);

// `length` characters of a screen as screen_text() gives it (UTF-8), from a line and column.
std::string text_at(const std::string& screen, int line, int column, int length);

// A headless run: keys from a script (see parse_key_script), the clock set to date and time.
struct Run {
    int return_code = 0;
    bool keys_ran_out = false;
    std::string last_program;  // the program in control when the run ended
    std::vector<VirtualTerminal::Snapshot> snapshots;
    int bells = 0;
    std::string final_screen;

    // The last snapshot whose screen contains text (nullptr when none).
    const VirtualTerminal::Snapshot* find(std::string_view text) const;
    // Line n (1-based, 80 characters) of a snapshot's screen.
    static std::string line(const VirtualTerminal::Snapshot& s, int n);
};

struct RunOptions {
    std::string date = "261222";
    std::string time = "10000000";
    const Registry* programs = nullptr;  // default: every program of the suite
};

Run run_program(const std::filesystem::path& dir, std::string_view program, std::string_view keys,
                const RunOptions& options = {});

// A new installation in dir (korvenda init).
void init_dir(const std::filesystem::path& dir);

// The records of a data file as `korvenda dump` prints them, one string a line.
std::vector<std::string> dump(const std::filesystem::path& file);
// Replaces a data file's records from dump-style lines; fails the test on an error.
void load(const std::filesystem::path& file, const std::vector<std::string>& lines);

// The bytes of a file; of a sequential data file on a database, its records back to back.
std::string read_bytes(const std::filesystem::path& file);
// Replaces a file's bytes; on a database a sequential data file gets one record a row, and bytes
// that end in part of a record end in a row of that part, as a file cut short holds it. A test's
// own sequential file, which the suite has no layout of, is given its `record_length`.
void write_bytes(const std::filesystem::path& file, std::string_view bytes, std::size_t record_length = 0);

// What the tests do to an installation's files on either engine: a data file is a file of the
// directory, or a table of the schema the directory's KORVENDA.CFG names.

// Whether a file of the directory, or a data file of the database, exists.
bool file_exists(const std::filesystem::path& file);
// Removes a file of the directory, or a data file of the database (a missing file).
void remove_file(const std::filesystem::path& file);
// Puts `record`, whatever its length, in place of the record of an indexed file's key (or of a
// relative file's record number): a damaged record.
void put_damaged_record(const std::filesystem::path& file, std::string_view key, std::string_view record,
                        std::int64_t number = 0);
// The ways a disk, a copy or a hand damages a data file: its bytes on the embedded engine, its
// rows on a database, where each has a form of its own. Missing: the file gone. Empty: no bytes;
// on a database a sequential file without rows, an indexed or relative file whose table is gone
// while its layout stays (as a file of no bytes is no SQLite file). Truncated: half the bytes,
// never whole records; on a database every record of an indexed or relative file cut to half.
// Junk appended: "JUNK" after the end; on a database a row of it after the last. Zeroed: every
// byte a zero; on a database every record's. Other length: the file made anew for records 12
// bytes longer. A directory in the file's place, the file without read permission, or a relative
// file's records zeroed (zeros it holds as data) has no form on a database.
enum class Damage { missing, empty, truncated, junk_appended, zeroed, directory, unreadable, other_length };
inline constexpr Damage ALL_DAMAGES[] = {Damage::missing, Damage::empty,     Damage::truncated,  Damage::junk_appended,
                                         Damage::zeroed,  Damage::directory, Damage::unreadable, Damage::other_length};
const char* name_of(Damage damage);
// Whether the damage has a form on the engine that holds the data file.
bool has_a_form(const std::filesystem::path& file, Damage damage);
void damage_file(const std::filesystem::path& file, Damage damage);

// Copies the installation in `from` into `to`, a fresh one: the files of the directory (but
// to's KORVENDA.CFG and the running programs' KORVENDA.RUN) and, on a database, every data file
// (its table, layout and marks) into to's schema; or only the data files `only` names.
void copy_installation(const TempDir& from, const TempDir& to, const std::vector<std::string>& only = {});

// `korvenda restore` of an archive into `to`, a fresh installation of the engine in use (on a
// database into to's schema); its exit status.
int restore_into(const std::filesystem::path& archive, const TempDir& to, std::ostream& out, std::ostream& err);

// The heading line of `korvenda who` on dir's engine: a database adds each session's machine.
std::string who_heading(const std::filesystem::path& dir);

// A printer that takes nothing at path: a device node like /dev/full, whose every write fails
// with a full disk (tests run as root, who may make one).
void make_full_printer(const std::filesystem::path& path);

// Runs body in a child whose files may grow to at most limit bytes (a full disk, as the
// program sees it); returns the child's exit code, -1 when it did not exit.
int with_file_size_limit(std::uint64_t limit, const std::function<int()>& body);

}  // namespace krv::test
