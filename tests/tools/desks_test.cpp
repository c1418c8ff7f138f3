// Several desks on one installation, each a process of its own: a sharing program that takes the
// files alone only for the moment of its change; registrations, claims and charges at once, every
// change saved once and the patient files exact.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/records.h"
#include "runtime/installation.h"
#include "runtime/session.h"
#include "tests/claims/claim_office.h"
#include "tests/support/command.h"
#include "tests/support/fixture.h"
#include "tests/support/terminal_process.h"
#include "tests/tools/patient_files_check.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::TempDir;
using test::TerminalProcess;
using Desks = std::vector<std::unique_ptr<TerminalProcess>>;

// An entering program whose change needs the files alone for a moment, as the patient delete's
// does: A asks for them, S shares them again, each answer shown on line 3.
void change_alone(Session& session) {
    Terminal& term = session.term;
    term.clear();
    term.put(1, 1, "A - ALONE   S - SHARE AGAIN");
    for (int asked = 1;; ++asked) {
        Key key = term.read_key();
        std::string answer;
        if (key.kind == KeyKind::character && key.ch == U'A')
            answer = session.take_files_alone() ? "TAKEN ALONE" : "NOT ALONE";
        else if (key.kind == KeyKind::character && key.ch == U'S')
            session.share_files_again(), answer = "SHARED AGAIN";
        term.put(3, 1, answer + " " + std::to_string(asked) + "   ");
    }
}
KRV_PROGRAM("KRVTST01", change_alone, Use::entering);

// A program that holds a change across a wait for a key, which would hold up every other desk.
void change_across_a_key(Session& session) {
    IndexedFile charts = chart_index(session.dir());
    if (!charts.open(OpenMode::io).ok()) return;
    charts.hold_changes();
    session.term.read_key();
    charts.rollback();
}
KRV_PROGRAM("KRVTST02", change_across_a_key, Use::entering);

void run_a_program_that_holds_a_change_across_a_key() {
    TempDir dir;
    test::init_dir(dir.path());
    test::run_program(dir.path(), "KRVTST02", "x");
}

// What the record of the program running on a terminal says.
std::optional<RunningProgram> running_on(const std::filesystem::path& dir, std::string_view terminal) {
    for (const RunningProgram& p : programs_running(dir))
        if (p.terminal == terminal) return p;
    return std::nullopt;
}

constexpr std::string_view CHART_PROMPT = "PATIENT CHART NUMBER:";

TEST(Desks, TheProgramTestsFailAProgramThatHoldsAChangeAcrossAWaitForAKey) {
    EXPECT_NONFATAL_FAILURE(run_a_program_that_holds_a_change_across_a_key(), "a change is held across this wait");
}

TEST(Desks, ASharingProgramTakesTheFilesAloneForItsChangeOnlyAndSharesThemAgain) {
    TempDir dir;
    test::init_dir(dir.path());
    TerminalProcess desk(dir.path(), "KRVTST01", "desk1");
    TerminalProcess entry(dir.path(), "KRV03004", "desk2");
    ASSERT_TRUE(desk.wait_for("A - ALONE") && entry.wait_for(CHART_PROMPT));

    // It waits for the entry, which it lists; nobody new comes in meanwhile.
    desk.send("A");
    ASSERT_TRUE(desk.wait_for("1 OTHER PROGRAM IS USING THE FILES:")) << desk.last_screen();
    EXPECT_NE(desk.last_screen().find("KRVTST01 NEEDS THE FILES ALONE"), std::string::npos) << desk.last_screen();
    EXPECT_NE(desk.last_screen().find("desk2       KRV03004  ENTERING  SINCE "), std::string::npos);
    TerminalProcess late(dir.path(), "KRV03004", "desk3");
    EXPECT_EQ(late.finish(), RUN_REFUSED);
    EXPECT_NE(late.last_screen().find("KRVTST01 IS WAITING TO HAVE THE FILES ALONE"), std::string::npos)
        << late.last_screen();

    // Once the entry has left, it has them, and says so to everybody else.
    EXPECT_EQ(entry.finish(), TerminalProcess::KEYS_RAN_OUT);
    ASSERT_TRUE(desk.wait_for("TAKEN ALONE 1")) << desk.last_screen();
    EXPECT_NE(desk.last_screen().find("A - ALONE"), std::string::npos) << "its own screen is back";
    const std::optional<RunningProgram> alone = running_on(dir.path(), "desk1");
    ASSERT_TRUE(alone);
    EXPECT_EQ(alone->use, Use::alone);
    EXPECT_FALSE(alone->waiting);
    TerminalProcess refused(dir.path(), "KRV03004", "desk3");
    EXPECT_EQ(refused.finish(), RUN_REFUSED);
    EXPECT_NE(refused.last_screen().find("KRVTST01 HAS THE FILES ALONE"), std::string::npos) << refused.last_screen();

    // Shared again: the others come in beside it.
    desk.send("S");
    ASSERT_TRUE(desk.wait_for("SHARED AGAIN 2"));
    TerminalProcess next_entry(dir.path(), "KRV03004", "desk4");
    ASSERT_TRUE(next_entry.wait_for(CHART_PROMPT)) << next_entry.last_screen();

    // Esc gives up the wait and keeps the share: a posting run then waits for both desks.
    desk.send("A");
    ASSERT_TRUE(desk.wait_for("1 OTHER PROGRAM IS USING THE FILES:"));
    desk.send("{ESC}");
    ASSERT_TRUE(desk.wait_for("NOT ALONE 3")) << desk.last_screen();
    EXPECT_EQ(running_on(dir.path(), "desk1").value_or(RunningProgram{}).use, Use::entering);
    TerminalProcess posting(dir.path(), "KRV03009", "desk5");
    ASSERT_TRUE(posting.wait_for("2 OTHER PROGRAMS ARE USING THE FILES:")) << posting.last_screen();

    // While a program waits for the files alone, the moment alone is refused, saying which.
    desk.send("A");
    ASSERT_TRUE(desk.wait_for("KRV03009 IS WAITING TO HAVE THE FILES ALONE")) << desk.last_screen();
    ASSERT_TRUE(desk.wait_for("NOT ALONE 4")) << desk.last_screen();
    posting.send("{ESC}");
    EXPECT_EQ(posting.finish(), RUN_REFUSED);
    EXPECT_EQ(desk.finish(), TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(next_entry.finish(), TerminalProcess::KEYS_RAN_OUT);
    EXPECT_TRUE(programs_running(dir.path()).empty());
}

// Patients added on one desk: charts from `first` on, names shared with the other desks so that
// their name groups grow from several desks at once.
std::string registrations(int first, int count) {
    static const char* const FIRST_NAMES[] = {"ANN", "BOB", "CARA"};
    std::string keys = "1";
    for (int i = 0; i < count; ++i)
        keys += std::to_string(first + i) + "{TAB}{TAB}{TAB}SMITH{TAB}" + FIRST_NAMES[i % 3] + "{ENTER}{ENTER}";
    return keys;
}

// Every desk's keys at once; each desk ends when its keys run out.
void run_desks(Desks& desks, const std::vector<std::string>& keys) {
    for (std::size_t d = 0; d < desks.size(); ++d) desks[d]->send(keys[d]);
    for (auto& desk : desks) EXPECT_EQ(desk->finish(120s), TerminalProcess::KEYS_RAN_OUT) << desk->last_screen();
}

// Each chart from `first` on is a patient of that chart with the name registered for it.
void expect_registered(const test::PatientFiles& files, int first, int count) {
    for (int i = 0; i < count; ++i) {
        const std::string chart = encode_unsigned(first + i, 6);
        auto entry = files.charts.find(chart);
        ASSERT_NE(entry, files.charts.end()) << "chart " << chart << " was not saved";
        const std::string& record = files.records.at(entry->second);
        EXPECT_EQ(get(record, PAT_CHART), chart);
        EXPECT_EQ(get(record, PAT_LAST_NAME).substr(0, 6), "SMITH ");
    }
}

TEST(Desks, EightRegistrationRunsAtOnceSaveEveryPatientAndKeepThePatientFilesExact) {
    TempDir dir;
    test::init_dir(dir.path());
    constexpr int DESKS = 8, PATIENTS = 30;
    Desks desks;
    std::vector<std::string> keys;
    for (int d = 0; d < DESKS; ++d) {
        desks.push_back(std::make_unique<TerminalProcess>(dir.path(), "KRV01010", "desk" + std::to_string(d)));
        keys.push_back(registrations(1000 + 100 * d, PATIENTS));
    }
    run_desks(desks, keys);

    const test::PatientFiles files = test::read_patient_files(dir.path());
    EXPECT_EQ(files.charts.size(), static_cast<std::size_t>(DESKS * PATIENTS));
    for (int d = 0; d < DESKS; ++d) expect_registered(files, 1000 + 100 * d, PATIENTS);
    test::expect_consistent_patient_files(dir.path());
}

// One charge of 04120 at an amount of its own.
std::string charges(int desk, int count) {
    std::string keys;
    for (int i = 0; i < count; ++i)
        keys += "140{ENTER}Y{TAB}{TAB}{TAB}04120{TAB}" + std::to_string(desk) + "." + encode_unsigned(i, 2) + "{ENTER}";
    return keys;
}

std::string claims(int count) {
    using namespace test::claims;
    std::string keys;
    for (int i = 0; i < count; ++i)
        keys += chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
                service_keys("14", "MOD", "121026", "04120") + std::string(END_LINES) + "S";
    return keys;
}

TEST(Desks, RegistrationBesideClaimsBesideChargesSavesEveryChangeOnce) {
    test::claims::ClaimOffice office;
    const std::filesystem::path& dir = office.dir.path();
    // Name entries for the office's patients, so that the patient files can be checked whole.
    test::load(dir / NAME_INDEX_FILE, {name_index_entry(name_key("SMITH", "JOHN"), "01", 2),
                                       name_index_entry(name_key("JONES", "MARY"), "01", 3),
                                       name_index_entry(name_key("KIDD", "AMY"), "01", 4)});
    const std::size_t transactions_before = test::read_bytes(office.dir / TRANSACTION_FILE).size();
    const std::size_t entries_before = test::read_bytes(office.dir / SAVE_PRINT_FILE).size();
    constexpr int REGISTRATIONS = 30, CLAIMS = 10, CHARGES = 50;
    Desks desks;
    std::vector<std::string> keys;
    for (int d = 0; d < 2; ++d) {
        const std::string n = std::to_string(d);
        desks.push_back(std::make_unique<TerminalProcess>(dir, "KRV01010", "registration" + n));
        keys.push_back(registrations(2000 + 100 * d, REGISTRATIONS));
        desks.push_back(std::make_unique<TerminalProcess>(dir, "KRV01005", "claims" + n));
        keys.push_back(claims(CLAIMS));
        desks.push_back(std::make_unique<TerminalProcess>(dir, "KRV03004", "charges" + n));
        keys.push_back(charges(d + 1, CHARGES));
    }
    run_desks(desks, keys);

    const test::PatientFiles files = test::read_patient_files(dir);
    for (int d = 0; d < 2; ++d) expect_registered(files, 2000 + 100 * d, REGISTRATIONS);
    test::expect_consistent_patient_files(dir);
    // Each claim's service and each charge is in the transactions once.
    std::map<std::pair<std::string, std::int64_t>, int> seen;
    const std::string transactions = test::read_bytes(office.dir / TRANSACTION_FILE);
    ASSERT_EQ(transactions.size() % TRANSACTION_LENGTH, 0u);
    for (std::size_t at = transactions_before; at < transactions.size(); at += TRANSACTION_LENGTH) {
        std::optional<Transaction> t = decode_transaction(
            std::string_view(transactions).substr(at, TRANSACTION_LENGTH));
        ASSERT_TRUE(t) << "a torn record at byte " << at;
        ++seen[{t->patient_chart, t->amount}];
    }
    EXPECT_EQ((seen[{"000120", 17000}]), 2 * CLAIMS);
    for (int d = 1; d <= 2; ++d)
        for (int i = 0; i < CHARGES; ++i) EXPECT_EQ((seen[{"000140", d * 100 + i}]), 1) << d << " " << i;
    EXPECT_EQ(seen.size(), 1u + 2 * CHARGES);
    // One entry of the billing report for each claim saved.
    EXPECT_EQ(test::read_bytes(office.dir / SAVE_PRINT_FILE).size() - entries_before, 2 * CLAIMS * 80u);
}

bool contains(const std::string& text, std::string_view part) { return text.find(part) != std::string::npos; }

TEST(Desks, AHeadlessRunWaitingForTheFilesShowsItsWaitingScreenAndFollowsItsKeys) {
    TempDir dir;
    test::init_dir(dir.path());
    TerminalProcess entry(dir.path(), "KRV03004", "desk1");
    ASSERT_TRUE(entry.wait_for(CHART_PROMPT));
    struct Case {
        std::string_view keys;
        int status;
        std::string_view ending;
    } cases[] = {
        {"", 0, "\nkeys ran out in KRV03009\n"},
        {"{ESC}", RUN_REFUSED, "--- KRV03009 ended with return code 3\n"},
    };
    for (const Case& c : cases) {
        const test::CommandResult run = test::run_in(dir.path(), test::korvenda_command("--keys - KRV03009"), c.keys);
        EXPECT_EQ(run.status, c.status) << run.output;
        EXPECT_TRUE(run.output.starts_with("--- KRV03009 waiting at 20,33\n")) << run.output;
        EXPECT_TRUE(contains(run.output, "KRV03009 NEEDS THE FILES ALONE")) << run.output;
        EXPECT_TRUE(contains(run.output, "desk1       KRV03004  ENTERING  SINCE ")) << run.output;
        EXPECT_TRUE(contains(run.output, c.ending)) << run.output;
    }
    EXPECT_EQ(entry.finish(), TerminalProcess::KEYS_RAN_OUT);
}

TEST(Desks, ABackupWaitsAtMostAsLongAsAskedSayingWhoIsInTheWayAndKeepsNewProgramsOutMeanwhile) {
    TempDir dir, backups;
    test::init_dir(dir.path());
    const std::string archive = (backups / "office.tar").string();
    TerminalProcess entry(dir.path(), "KRV03004", "desk1");
    ASSERT_TRUE(entry.wait_for(CHART_PROMPT));

    std::future<test::CommandResult> waiting = std::async(std::launch::async, [&] {
        return test::run_in(dir.path(), test::korvenda_command("backup '" + archive + "' --wait 5"));
    });
    const auto backup_waits = [&] {
        for (const RunningProgram& p : programs_running(dir.path()))
            if (p.program == "backup" && p.waiting) return true;
        return false;
    };
    for (int i = 0; i < 400 && !backup_waits(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(backup_waits());
    TerminalProcess late(dir.path(), "KRV03004", "desk2");
    EXPECT_EQ(late.finish(), RUN_REFUSED);
    EXPECT_TRUE(contains(late.last_screen(), "backup IS WAITING TO HAVE THE FILES ALONE")) << late.last_screen();

    const test::CommandResult failed = waiting.get();
    EXPECT_EQ(failed.status, 1) << failed.output;
    const std::string in_the_way = "  desk1        KRV03004  entering  since ";
    EXPECT_TRUE(failed.output.starts_with(
        "korvenda backup: waiting for the other programs of the suite to leave the files (at most 5 s):\n" +
        in_the_way))
        << failed.output;
    EXPECT_TRUE(contains(failed.output, "korvenda backup: gave up after 5 s; still in the way:\n" + in_the_way))
        << failed.output;
    EXPECT_TRUE(failed.output.ends_with("korvenda backup: no archive was written\n")) << failed.output;
    EXPECT_FALSE(std::filesystem::exists(archive));
    const test::CommandResult load = test::run_in(dir.path(), test::korvenda_command("load PATCHART.DAT --wait 0"));
    EXPECT_EQ(load.status, 1);
    EXPECT_TRUE(load.output.ends_with("korvenda load: PATCHART.DAT is unchanged\n")) << load.output;

    // Once the desk has left, nothing is in the way.
    EXPECT_EQ(entry.finish(), TerminalProcess::KEYS_RAN_OUT);
    const test::CommandResult done = test::run_in(dir.path(),
                                                  test::korvenda_command("backup '" + archive + "' --wait 5"));
    EXPECT_EQ(done.status, 0) << done.output;
    EXPECT_FALSE(contains(done.output, "waiting")) << done.output;
    EXPECT_TRUE(std::filesystem::exists(archive));
}

}  // namespace
}  // namespace krv
