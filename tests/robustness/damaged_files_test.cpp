// Every program that opens a data file, against each file it opens damaged in each way a disk, a
// copy or a hand can damage it: the run returns, the screen says what is wrong with that file (or
// the program carries on where the damage leaves a file it can read), and no other file of the
// installation changes.
//
// Each cell runs in a child process on its own copy of one demo installation, so that a crash is
// reported as the cell it happened in.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "data/files.h"
#include "data/layouts.h"
#include "runtime/failure.h"
#include "runtime/record_engine.h"
#include "tests/support/fixture.h"
#include "tools/commands.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

using test::ALL_DAMAGES;
using test::Damage;
using test::name_of;

// Kept beside the billing history by whoever reads it; rebuilt when it does not fit.
constexpr std::string_view HISTORY_INDEX = "ARHIST.IDX";

// Every file of an installation with its bytes (a directory as "<dir>"), but the printer
// output, the history index, and the damaged file with what is made from it (ARBILL.BAK beside a
// damaged ARBILL.DAT, say). An indexed or relative file is taken as its records on a database,
// and on disk when `as_records`: a commit that changes no record still changes its bytes.
std::map<std::string, std::string> contents(const fs::path& dir, std::string_view damaged, bool as_records = false) {
    const std::string stem = fs::path(damaged).stem().string();
    auto kept = [&](const std::string& name) {
        // The printer, the history index and the installation's locks are no data a program keeps.
        return !(name == "LPT1" || name == "LPT1.REPORTS" || name == HISTORY_INDEX || name == "KORVENDA.LCK" ||
                 name == "KORVENDA.RUN" || name == "APPEND.LCK" || fs::path(name).stem() == stem);
    };
    const bool on_database = engine::database_of(dir).has_value();
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (on_database && name == "KORVENDA.CFG") continue;  // names the schema of this copy
        if (kept(name)) files[name] = entry.is_directory() ? "<dir>" : read_bytes(entry.path());
    }
    for (const FileLayout& layout : data_file_layouts()) {
        const std::string name(layout.name);
        if (!kept(name) || !test::file_exists(dir / name) || fs::is_directory(dir / name)) continue;
        if (layout.organisation == Organisation::sequential) {
            files[name] = read_bytes(dir / name);
        } else if (as_records || on_database) {
            std::string records;
            for (const std::string& line : test::dump(dir / name)) records += line + "\n";
            files[name] = records;
        }
    }
    return files;
}

// What a run in a child process showed.
struct Outcome {
    bool crashed = false;
    int signal = 0;
    int return_code = 0;
    std::string screens;  // every snapshot's screen and the final one
    std::string final_screen;
};

// The account the child runs as for a file without read permission when the test runs as root,
// for whom permission bits do not count.
constexpr uid_t NOBODY = 65534;

Outcome run_in_child(const fs::path& dir, const std::string& program, const std::string& keys, bool as_nobody) {
    TempDir out;
    const fs::path result = out / "result";
    pid_t child = ::fork();
    if (child == 0) {
        std::ofstream f(result, std::ios::binary);  // opened while the child may still write there
        if (as_nobody) {
            for (const auto& entry : fs::recursive_directory_iterator(dir))
                (void)::chown(entry.path().c_str(), NOBODY, NOBODY);
            (void)::chown(dir.c_str(), NOBODY, NOBODY);
            if (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(97);
        }
        // One key more than the program's own: the one that a file-error report waits for.
        // (A space: Esc would stop a batch program before its file work.)
        test::Run run = test::run_program(dir, program, keys + " ");
        std::string screens;
        for (const auto& s : run.snapshots) screens += s.screen;
        screens += run.final_screen;
        f << run.return_code << "\n" << run.final_screen.size() << "\n" << run.final_screen << screens;
        f.close();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    Outcome o;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        o.crashed = true;
        o.signal = WIFSIGNALED(status) ? WTERMSIG(status) : -WEXITSTATUS(status);
        return o;
    }
    std::ifstream f(result, std::ios::binary);
    std::size_t final_size = 0;
    f >> o.return_code >> final_size;
    f.get();
    o.final_screen.resize(final_size);
    f.read(o.final_screen.data(), static_cast<std::streamsize>(final_size));
    std::ostringstream rest;
    rest << f.rdbuf();
    o.screens = rest.str();
    return o;
}

// A program, the keys that take it to its file work, and the files it opens there.
struct ProgramCase {
    const char* program;
    const char* keys;
    std::vector<std::string_view> files;
    // Damages after which the program may carry on without a message, as with a file that is
    // whole: besides those that leave a file readable (an empty or zeroed sequential file, bytes
    // after the end of a database), those this program is meant to get over.
    std::vector<std::pair<std::string_view, Damage>> tolerated{};
    // Files whose failure the program reports and then carries on (the run does not end).
    std::vector<std::string_view> carries_on{};
    // For a run that needs more than the demo installation: its name and what it changes first.
    const char* name = nullptr;
    void (*prepare)(const fs::path& dir) = nullptr;
    // Damages of a file that the program reports and then mends, carrying on.
    std::vector<std::pair<std::string_view, Damage>> mended{};
};

const std::vector<ProgramCase>& program_cases();

// The demo installation every cell starts from, made once, with a billing history.
const TempDir& pristine() {
    static TempDir dir;
    static bool made = [] {
        std::ostringstream err;
        EXPECT_EQ(demo_installation(dir.path(), err), 0) << err.str();
        write_bytes(dir / HISTORY_FILE, read_bytes(dir / TRANSACTION_FILE));
        return true;
    }();
    (void)made;
    return dir;
}

bool stays_readable(const FileLayout& layout, Damage d) {
    if (layout.organisation == Organisation::sequential) return d == Damage::empty || d == Damage::zeroed;
    return d == Damage::junk_appended;
}

// A file-error report, a damaged-record report, or a program's own report of a status.
bool reports_a_failure(const std::string& screens) {
    return screens.find("STATUS = ") != std::string::npos || screens.find("DAMAGED RECORD IN ") != std::string::npos;
}

bool blank(const std::string& screen) { return screen.find_first_not_of(" \n") == std::string::npos; }

fs::path fresh_copy(const TempDir& copy, const ProgramCase* c = nullptr) {
    test::copy_installation(pristine(), copy);
    if (c && c->prepare) c->prepare(copy.path());
    return copy.path();
}

// A posting run done with the billing history kept, its hand-over to the billing history (which
// appends the posted transactions to ARHIST.DAT) still to do.
void posted_for_billing_history(const fs::path& dir) {
    const fs::path file = dir / std::string(SYSTEM_FILE);
    std::string bytes = read_bytes(file);
    bytes[SYSTEM_LENGTH + SYS_BILLING_HISTORY.position - 1] = 'Y';
    write_bytes(file, bytes);
    Registry without_history = suite_programs();
    without_history.remove("KRV03014");
    test::run_program(dir, "KRV03009", "", {.programs = &without_history});
    test::remove_file(dir / "LPT1");
}

std::string case_name(const ProgramCase& c) { return c.name ? c.name : c.program; }
void PrintTo(const ProgramCase& c, std::ostream* os) { *os << case_name(c); }

class DamagedFiles : public testing::TestWithParam<ProgramCase> {};

TEST_P(DamagedFiles, EachDamageGetsAClearMessageAndLeavesEveryOtherFileAsItWas) {
    const ProgramCase& c = GetParam();
    // What the program leaves with every file whole: a run that gets over a damage may write
    // what this run writes, and nothing else.
    TempDir whole_copy, unrun_copy;
    const fs::path whole = fresh_copy(whole_copy, &c), unrun = fresh_copy(unrun_copy, &c);
    const Outcome whole_run = run_in_child(whole, c.program, c.keys, false);
    ASSERT_FALSE(whole_run.crashed) << c.program << " on a whole installation";
    ASSERT_FALSE(reports_a_failure(whole_run.screens)) << c.program << " on a whole installation\n"
                                                       << whole_run.final_screen;

    for (std::string_view file : c.files) {
        const FileLayout& layout = file_layout(file);
        const std::string name(file);
        for (Damage d : ALL_DAMAGES) {
            // A work file that only a run makes can only be in the way.
            if (!test::file_exists(pristine() / name) && d != Damage::directory) continue;
            if (!test::has_a_form(pristine() / name, d)) continue;
            const bool as_nobody = d == Damage::unreadable && ::geteuid() == 0;
            TempDir copy;
            const fs::path dir = fresh_copy(copy, &c);
            const fs::path path = dir / name;
            test::damage_file(path, d);
            const auto before = contents(dir, name);

            const Outcome o = run_in_child(dir, c.program, c.keys, as_nobody);
            const std::string cell = std::string(c.program) + " with " + name + " " + name_of(d);
            ASSERT_FALSE(o.crashed) << cell << ": the run ended by signal " << o.signal;
            if (as_nobody && fs::exists(path)) fs::permissions(path, fs::perms::owner_all);
            const auto after = contents(dir, name);
            const bool reported = reports_a_failure(o.screens);
            if (std::getenv("MATRIX_PRINT"))
                std::printf("%-8s %-12s %-24s rc %d %s\n", c.program, name.c_str(), name_of(d), o.return_code,
                            reported ? "reported" : "-");

            // On a database a damaged record of an indexed or relative file is found when it is
            // read: a run that reads none carries on, one that reads one may get over it.
            const bool a_damaged_record = engine::database_of(dir) && layout.organisation != Organisation::sequential &&
                                          (d == Damage::truncated || d == Damage::junk_appended || d == Damage::zeroed);
            const bool tolerated = stays_readable(layout, d) || a_damaged_record ||
                                   !test::file_exists(pristine() / name) ||
                                   std::find(c.tolerated.begin(), c.tolerated.end(), std::pair{file, d}) !=
                                       c.tolerated.end();
            if (!reported) {
                EXPECT_TRUE(tolerated) << cell << ": no report\n" << o.final_screen;
                EXPECT_FALSE(blank(o.final_screen)) << cell;
                // Got over it: the other files hold what they held, or what a run on whole files
                // leaves in them.
                const auto was = contents(unrun, name, true);
                const auto now = contents(dir, name, true);
                const auto whole_after = contents(whole, name, true);
                for (auto& [other, bytes] : now) {
                    auto then = was.find(other);
                    auto whole_bytes = whole_after.find(other);
                    EXPECT_TRUE((then != was.end() && then->second == bytes) ||
                                (whole_bytes != whole_after.end() && whole_bytes->second == bytes))
                        << cell << ": " << other << " is neither as it was nor as a whole run leaves it";
                }
                continue;
            }
            const bool carries_on = std::find(c.carries_on.begin(), c.carries_on.end(), file) != c.carries_on.end() ||
                                    std::find(c.mended.begin(), c.mended.end(), std::pair{file, d}) != c.mended.end();
            if (!(a_damaged_record && o.return_code == 0)) {
                EXPECT_EQ(o.return_code, carries_on ? 0 : FATAL_END) << cell << "\n" << o.final_screen;
            }
            EXPECT_EQ(after.size(), before.size()) << cell << ": a file was made or removed";
            for (const auto& [other, bytes] : before) {
                auto it = after.find(other);
                EXPECT_TRUE(it != after.end() && it->second == bytes) << cell << ": " << other << " changed";
            }
        }
    }
}

// The menus and the notice open no data file: with every one of them missing, they show what
// they show on a whole installation.
TEST(DamagedFiles, TheMenusAndTheNoticeOpenNoDataFile) {
    for (const char* program : {"KRV01000", "KRV02000", "KRV03000", "KRVDEV01"}) {
        TempDir whole_copy, bare_copy;
        const Outcome whole = run_in_child(fresh_copy(whole_copy), program, "", false);
        const fs::path bare = fresh_copy(bare_copy);
        for (const FileLayout& layout : data_file_layouts()) test::remove_file(bare / std::string(layout.name));
        const Outcome without_files = run_in_child(bare, program, "", false);
        ASSERT_FALSE(whole.crashed || without_files.crashed) << program;
        EXPECT_EQ(without_files.screens, whole.screens) << program;
        EXPECT_EQ(without_files.return_code, whole.return_code) << program;
    }
}

using P = std::pair<std::string_view, Damage>;

const std::vector<ProgramCase>& program_cases() {
    static const std::vector<std::string_view> every_file(
        {PATIENT_FILE, CHART_INDEX_FILE, NAME_INDEX_FILE, SYSTEM_FILE, TRANSACTION_FILE, BILL_FILE, NEW_BILL_FILE,
         HISTORY_FILE, PROCEDURE_FILE, COMPANY_FILE, SAVE_REPORT_FILE, SAVE_PRINT_FILE});
    static const bool explore = std::getenv("MATRIX_EVERY_FILE") != nullptr;
    static std::vector<ProgramCase> cases = {
        // The rebuild makes both indexes anew from the patient file, whatever they hold.
        {"KRV00002",
         "",
         {PATIENT_FILE, CHART_INDEX_FILE, NAME_INDEX_FILE},
         {P{CHART_INDEX_FILE, Damage::missing}, P{CHART_INDEX_FILE, Damage::empty},
          P{CHART_INDEX_FILE, Damage::truncated}, P{CHART_INDEX_FILE, Damage::zeroed},
          P{CHART_INDEX_FILE, Damage::unreadable}, P{CHART_INDEX_FILE, Damage::other_length},
          P{NAME_INDEX_FILE, Damage::missing}, P{NAME_INDEX_FILE, Damage::empty}, P{NAME_INDEX_FILE, Damage::truncated},
          P{NAME_INDEX_FILE, Damage::zeroed}, P{NAME_INDEX_FILE, Damage::unreadable},
          P{NAME_INDEX_FILE, Damage::other_length}}},
        {"KRV01005", "1100{ENTER}", {PATIENT_FILE, CHART_INDEX_FILE, PROCEDURE_FILE, COMPANY_FILE}},
        {"KRV01006", "C1{ENTER}", {COMPANY_FILE}},
        {"KRV01007", "", {COMPANY_FILE}},
        {"KRV01008", "", {PROCEDURE_FILE}},
        {"KRV01009", "02{ENTER}12{TAB}20{TAB}26{ENTER}1100{F2}y", {PATIENT_FILE, CHART_INDEX_FILE}},
        {"KRV01010", "31100{ENTER}", {PATIENT_FILE, CHART_INDEX_FILE, NAME_INDEX_FILE, COMPANY_FILE}},
        {"KRV01011", "C00110{ENTER}", {PROCEDURE_FILE}},
        // The listing reports a file it cannot read and goes back to the menu.
        {"KRV01012",
         "01{ENTER}12{TAB}01{TAB}12{TAB}31{ENTER}",
         {PATIENT_FILE, NAME_INDEX_FILE},
         {},
         {PATIENT_FILE, NAME_INDEX_FILE}},
        // A missing claim work file is reported and made again with its header.
        {"KRV01013",
         "Nx",
         {SAVE_REPORT_FILE, SAVE_PRINT_FILE},
         {},
         {},
         nullptr,
         nullptr,
         {P{SAVE_REPORT_FILE, Damage::missing}, P{SAVE_PRINT_FILE, Damage::missing}}},
        // The entry programs only append to the transaction file: they need not read it.
        {"KRV03001",
         "1100{ENTER}",
         {PATIENT_FILE, CHART_INDEX_FILE, TRANSACTION_FILE},
         {P{TRANSACTION_FILE, Damage::unreadable}},
         {TRANSACTION_FILE}},
        {"KRV03002", "x", {BILL_FILE}},
        {"KRV03003", "21100{ENTER}", {PATIENT_FILE, CHART_INDEX_FILE, NAME_INDEX_FILE, BILL_FILE}},
        {"KRV03004",
         "1100{ENTER}",
         {PATIENT_FILE, CHART_INDEX_FILE, TRANSACTION_FILE, PROCEDURE_FILE},
         {P{TRANSACTION_FILE, Damage::unreadable}},
         {TRANSACTION_FILE}},
        {"KRV03005", "{ENTER}{ENTER}", {SYSTEM_FILE, BILL_FILE, NEW_BILL_FILE}},
        {"KRV03007", "1100{ENTER}", {PATIENT_FILE, CHART_INDEX_FILE, BILL_FILE}},
        {"KRV03008",
         "1100{ENTER}",
         {PATIENT_FILE, CHART_INDEX_FILE, TRANSACTION_FILE},
         {P{TRANSACTION_FILE, Damage::unreadable}},
         {TRANSACTION_FILE}},
        {"KRV03009", "", {PATIENT_FILE, CHART_INDEX_FILE, SYSTEM_FILE, TRANSACTION_FILE, BILL_FILE}},
        {"KRV03010", "11100{ENTER}", {PATIENT_FILE, CHART_INDEX_FILE, SYSTEM_FILE, BILL_FILE, PROCEDURE_FILE}},
        // A missing transaction file holds no transactions.
        {"KRV03012", "x", {SYSTEM_FILE, TRANSACTION_FILE}, {P{TRANSACTION_FILE, Damage::missing}}},
        {"KRV03013", "", {PATIENT_FILE, CHART_INDEX_FILE, BILL_FILE, PROCEDURE_FILE, COMPANY_FILE}},
        {"KRV03014", "", {TRANSACTION_FILE, BILL_FILE}},
        // After a posting run: a missing history is begun, and the history is only appended to.
        {"KRV03014",
         "",
         {HISTORY_FILE},
         {P{HISTORY_FILE, Damage::missing}, P{HISTORY_FILE, Damage::unreadable}},
         {},
         "KRV03014_after_posting",
         posted_for_billing_history},
        // A missing billing history is an empty one.
        {"KRV03015",
         "1100{ENTER}",
         {PATIENT_FILE, CHART_INDEX_FILE, TRANSACTION_FILE, BILL_FILE, HISTORY_FILE, PROCEDURE_FILE},
         {P{HISTORY_FILE, Damage::missing}}},
        {"KRV03016",
         "1100{ENTER}x",
         {PATIENT_FILE, CHART_INDEX_FILE, SYSTEM_FILE, TRANSACTION_FILE, BILL_FILE, PROCEDURE_FILE}},
    };
    if (explore)
        for (ProgramCase& c : cases) c.files = every_file;
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, DamagedFiles, testing::ValuesIn(program_cases()),
                         [](const testing::TestParamInfo<ProgramCase>& info) { return case_name(info.param); });

}  // namespace
}  // namespace krv
