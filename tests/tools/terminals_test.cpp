// Several terminals on one installation at once, each a process of its own: entry side by side,
// a program that needs the files alone waiting for the others or keeping them out, a killed
// terminal, two registrations at once, a dump beside a posting run, korvenda who.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/installation.h"
#include "runtime/record_file.h"
#include "tests/support/fixture.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::TerminalProcess;

// Patient numbers in these tests count from 0, so chart_of(3) is "000103".
std::string chart_of(int patient) { return encode_unsigned(100 + patient, 6); }

// An installation with patients 000100.. (record numbers 2..) and the procedure 01110.
void make_office(const TempDir& dir, int patients) {
    test::init_dir(dir.path());
    RelativeFile records = patient_file(dir.path());
    IndexedFile charts = chart_index(dir.path());
    IndexedFile names = name_index(dir.path());
    IndexedFile procedures = procedure_file(dir.path());
    // A failed ASSERT leaves only this function, not the test that called it, so after a setup
    // failure the test's own checks fail as well.
    ASSERT_TRUE(records.open(OpenMode::io).ok() && charts.open(OpenMode::io).ok() && names.open(OpenMode::io).ok() &&
                procedures.open(OpenMode::io).ok());
    for (int i = 0; i < patients; ++i) {
        const std::string last = "PATIENT" + std::to_string(i);
        // Record 1 is the file's header, so patient i goes to record i + 2.
        const auto number = static_cast<std::uint32_t>(i + 2);
        ASSERT_TRUE(records
                        .write(number, patient_record({.last_name = last,
                                                       .first_name = "ROBIN",
                                                       .middle_initial = "M",
                                                       .address = "12 MAIN STREET",
                                                       .city_line = "RIVERTON",
                                                       .chart = chart_of(i),
                                                       .birth_date = "700101",
                                                       .billing_chart = "000000"}))
                        .ok());
        ASSERT_TRUE(charts.write(chart_index_entry(chart_of(i), number)).ok());
        // The last names PATIENT0, PATIENT1 and so on give each patient a name key of its own, so
        // sequence 01 fits every entry.
        ASSERT_TRUE(names.write(name_index_entry(name_key(last, "ROBIN"), "01", number)).ok());
    }
    ASSERT_TRUE(procedures.write(procedure_record({.number = "01110", .desc_1 = "PROPHYLAXIS", .fee = 4500})).ok());
}

// One charge of the procedure at an amount typed in (cents), for a patient confirmed.
std::string charge(int patient, int cents) {
    // charge(1, 1234) becomes 101{ENTER}Y{TAB}{TAB}{TAB}01110{TAB}12.34{ENTER}. The cents are
    // padded to two digits, so 10005 is typed as 100.05 and not 100.5.
    return std::to_string(100 + patient) + "{ENTER}Y{TAB}{TAB}{TAB}01110{TAB}" + std::to_string(cents / 100) + "." +
           encode_unsigned(cents % 100, 2) + "{ENTER}";
}

// A status of -1 means that the pipe could not be opened or that the command did not exit
// normally, which keeps it apart from any real exit code.
struct Output {
    int status = -1;
    std::string text;
};

// korvenda with arguments in dir, its output and errors together.
Output korvenda(const TempDir& dir, const std::string& arguments) {
    Output out;
    // The call returns only when the command has ended, since the output is read to its end first.
    // A test that expects the command to wait must therefore run it on another thread.
    FILE* pipe = ::popen(("cd '" + dir.path().string() + "' && '" KORVENDA_BINARY "' " + arguments + " 2>&1").c_str(),
                         "r");
    if (!pipe) return out;
    std::array<char, 4096> buffer;
    while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.text.append(buffer.data(), n);
    int raw = ::pclose(pipe);
    out.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return out;
}

// Seeing this prompt means KRV03004 has got past the check on the files and is ready for entry;
// tests wait for it before they rely on its share.
constexpr std::string_view CHART_PROMPT = "PATIENT CHART NUMBER:";
constexpr std::string_view AR_MENU = "ENTER CHARGES";

TEST(Terminals, ThreeTerminalsEnteringAtOnceAppendEveryChargeOnceAndWhole) {
    TempDir dir;
    make_office(dir, 30);
    // The new file may already hold bytes of its own, so charges are counted and decoded from this
    // length on.
    const std::string before = test::read_bytes(dir / TRANSACTION_FILE);
    constexpr int CHARGES = 150;
    std::vector<std::unique_ptr<TerminalProcess>> desks;
    for (int t = 0; t < 3; ++t)
        desks.push_back(std::make_unique<TerminalProcess>(dir.path(), "KRV03004", "desk" + std::to_string(t)));
    for (int t = 0; t < 3; ++t) {
        std::string keys;
        // Each desk has ten patients and a range of amounts to itself, which makes every charge
        // unique. Desk 1 at i = 12 charges patient 12, chart 000112, the amount 20012, typed as
        // 200.12.
        for (int i = 0; i < CHARGES; ++i) keys += charge(t * 10 + i % 10, (t + 1) * 10000 + i);
        desks[t]->send(keys + "{ESC}");
    }
    // All three desks have their keys before the first is waited for; finishing each in turn
    // inside the sending loop would run them one after another and test nothing.
    for (auto& desk : desks) EXPECT_EQ(desk->finish(60s), TerminalProcess::KEYS_RAN_OUT);

    const std::string file = test::read_bytes(dir / TRANSACTION_FILE);
    // The exact size, 450 records more than before, shows that none was lost or doubled. The loop
    // below then shows that none was overwritten by another.
    ASSERT_EQ(file.size(), before.size() + 3 * CHARGES * TRANSACTION_LENGTH);
    std::map<std::pair<std::string, std::int64_t>, int> seen;
    for (std::size_t at = before.size(); at < file.size(); at += TRANSACTION_LENGTH) {
        std::optional<Transaction> t = decode_transaction(std::string_view(file).substr(at, TRANSACTION_LENGTH));
        ASSERT_TRUE(t) << "a torn record at byte " << at;
        ++seen[{t->patient_chart, t->amount}];
    }
    for (int t = 0; t < 3; ++t)
        for (int i = 0; i < CHARGES; ++i)
            EXPECT_EQ((seen[{chart_of(t * 10 + i % 10), (t + 1) * 10000 + i}]), 1) << t << " " << i;
}

TEST(Terminals, ALookUpOnOneTerminalSeesARegistrationJustMadeOnAnother) {
    TempDir dir;
    make_office(dir, 3);
    TerminalProcess looking(dir.path(), "KRV01010", "desk1");
    // The 3 picks the look-up and 555 is the chart. Reading the files before the registration
    // matters: a program that kept what it had read would miss the new patient later.
    looking.send("3555{ENTER}");  // looked up and not found: the files were read
    ASSERT_TRUE(looking.wait_for("CHART 000555 IS NOT ON FILE")) << looking.last_screen();
    ASSERT_TRUE(looking.wait_for("CHART NUMBER:"));

    // The screen left on the first terminal holds up no change on the second.
    TerminalProcess registering(dir.path(), "KRV01010", "desk2");
    registering.send("1555{TAB}{TAB}{TAB}NEWMAN{TAB}ANN{ENTER}{ENTER}{ESC}");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(registering.finish(), TerminalProcess::KEYS_RAN_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

    // The same process looks again without being restarted, and no leading 3 is needed because it
    // is already back at the chart prompt.
    looking.send("555{ENTER}");
    EXPECT_TRUE(looking.wait_for("NEWMAN")) << looking.last_screen();
}

TEST(Terminals, APostingRunWaitsForEntryToEndSayingWhoIsInsideAndEscGivesUp) {
    TempDir dir;
    make_office(dir, 3);
    const std::string empty = test::read_bytes(dir / TRANSACTION_FILE);
    TerminalProcess entry(dir.path(), "KRV03004", "desk1");
    entry.send(charge(1, 1234));
    // Sending keys does not wait for the program to act on them, so the file is polled for up to 5
    // seconds (500 times 10 ms) until the charge is in it.
    for (int i = 0; i < 500 && test::read_bytes(dir / TRANSACTION_FILE) == empty; ++i)
        std::this_thread::sleep_for(10ms);
    const std::string before = test::read_bytes(dir / TRANSACTION_FILE);
    ASSERT_NE(before, empty);

    // Desk1 was sent no {ESC}, so it is still inside KRV03004 and the posting run has to wait for
    // it.
    TerminalProcess posting(dir.path(), "KRV03009", "desk2");
    ASSERT_TRUE(posting.wait_for("1 OTHER PROGRAM IS USING THE FILES:")) << posting.last_screen();
    const std::string waiting = posting.last_screen();
    EXPECT_NE(waiting.find("KRV03009 NEEDS THE FILES ALONE"), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("desk1       KRV03004  ENTERING  SINCE "), std::string::npos) << waiting;
    EXPECT_NE(waiting.find("ESC - GIVE UP"), std::string::npos);
    posting.send("{ESC}");
    EXPECT_EQ(posting.finish(), RUN_REFUSED);
    // Giving up must leave the charge unposted and the file byte for byte as it was, since the
    // later run has to post it.
    EXPECT_EQ(test::read_bytes(dir / TRANSACTION_FILE), before);

    // Started from the menu, a run that gives up goes back to the menu.
    TerminalProcess menu(dir.path(), "KRV03000", "desk3");
    // Option 31 leads to a program that needs the files alone, and desk1 is still entering.
    menu.send("31{ENTER}");
    ASSERT_TRUE(menu.wait_for("NEEDS THE FILES ALONE"));
    menu.send("{ESC}");
    EXPECT_TRUE(menu.wait_for(AR_MENU));

    // Once the entry ends, the waiting run goes on by itself and posts the charge.
    TerminalProcess next_posting(dir.path(), "KRV03009", "desk2");
    ASSERT_TRUE(next_posting.wait_for("1 OTHER PROGRAM IS USING THE FILES:"));
    entry.send("{ESC}");
    ASSERT_TRUE(next_posting.wait_for(AR_MENU, 30s)) << next_posting.last_screen();
    // Posting takes the charges out of the transaction file, which returns to the exact bytes of a
    // new installation.
    EXPECT_EQ(test::read_bytes(dir / TRANSACTION_FILE), empty);
    const std::vector<std::string> bills = test::dump(dir / BILL_FILE);
    EXPECT_TRUE(std::any_of(bills.begin(), bills.end(), [](const std::string& r) { return r.starts_with("000101"); }));

    // The next look-up, on another terminal, shows the charge just posted.
    TerminalProcess lookup(dir.path(), "KRV03003", "desk4");
    // The 2 picks the kind of look-up and 000101 is the chart of patient 1, whose 1234 cents must
    // show as 12.34. All six digits are typed and no {ENTER} follows.
    lookup.send("2000101");
    ASSERT_TRUE(lookup.wait_for("ACCOUNT BALANCE:")) << lookup.last_screen();
    EXPECT_NE(lookup.last_screen().find("12.34"), std::string::npos) << lookup.last_screen();
}

TEST(Terminals, WhileAPostingRunHasTheFilesEveryOtherProgramIsToldWhichAndWhere) {
    TempDir dir;
    make_office(dir, 3);
    // A printer file that cannot be written stops the run at its error box while it holds the
    // files, which gives the test a steady state to look at for as long as it likes.
    test::write_bytes(dir / "LPT1", "");
    ::chmod((dir / "LPT1").c_str(), 0444);  // the posting run waits at its printer error box
    TerminalProcess posting(dir.path(), "KRV03009", "desk9");
    ASSERT_TRUE(posting.wait_for("PRINTER  ERROR")) << posting.last_screen();

    TerminalProcess entry(dir.path(), "KRV03004", "desk1");
    // Entry is refused at once, unlike a posting run, which waits for the programs inside: no key
    // is sent and the program still ends by itself.
    EXPECT_EQ(entry.finish(), RUN_REFUSED);
    EXPECT_NE(entry.last_screen().find("KRV03009 HAS THE FILES ALONE"), std::string::npos) << entry.last_screen();
    EXPECT_NE(entry.last_screen().find("ON desk9 SINCE "), std::string::npos) << entry.last_screen();

    // The menu itself may start beside the posting run; only the program chosen from it is
    // refused.
    TerminalProcess menu(dir.path(), "KRV03000", "desk2");
    menu.send("11{ENTER}");
    ASSERT_TRUE(menu.wait_for("KRV03009 HAS THE FILES ALONE"));
    EXPECT_TRUE(menu.wait_for(AR_MENU));  // and back to the menu

    Output who = korvenda(dir, "who");
    EXPECT_EQ(who.status, 0);
    EXPECT_NE(who.text.find(test::who_heading(dir.path()) + "\n"), std::string::npos) << who.text;
    // Five columns that split on blanks (awk), SINCE in ISO 8601, and on a database the machine.
    const std::size_t desk9 = who.text.find("\ndesk9 ");
    ASSERT_NE(desk9, std::string::npos) << who.text;
    std::istringstream columns(who.text.substr(desk9 + 1, who.text.find('\n', desk9 + 1) - desk9 - 1));
    std::string terminal, program, use, since, pid, more;
    columns >> terminal >> program >> use >> since >> pid;
    EXPECT_EQ(program + " " + use, "KRV03009 alone") << who.text;
    // A time such as 2000-01-01T00:00:00 has 19 characters, with its separators at offsets 4, 7,
    // 10 and 13, which the check two lines down joins to "--T:".
    EXPECT_EQ(since.size(), 19u) << since;
    EXPECT_EQ(since.find_first_not_of("0123456789-T:"), std::string::npos) << since;
    EXPECT_EQ(since.substr(4, 1) + since.substr(7, 1) + since.substr(10, 1) + since.substr(13, 1), "--T:") << since;
    EXPECT_FALSE(pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) << pid;
    // The machine is a sixth column, present only when the heading has it. Reading it here lets
    // the check after this block demand the end of the line in both cases.
    if (test::who_heading(dir.path()).ends_with("MACHINE")) {
        EXPECT_TRUE(columns >> more) << "no machine";
    }
    EXPECT_FALSE(columns >> more) << more;
    EXPECT_NE(who.text.find("desk2         KRV03000  menu      "), std::string::npos) << who.text;
    // The refused entry on desk1 must not be listed, or later runs would wait for a program that
    // is not there.
    EXPECT_EQ(who.text.find("desk1"), std::string::npos) << who.text;

    // Once the posting run is back at the menu it no longer has the files alone, so the same entry
    // that was refused above now gets its prompt.
    posting.send("{ESC}");
    EXPECT_TRUE(posting.wait_for(AR_MENU));
    TerminalProcess later(dir.path(), "KRV03004", "desk1");
    EXPECT_TRUE(later.wait_for(CHART_PROMPT));
}

TEST(Terminals, AKilledTerminalLeavesNoShareAndNoRecordBehind) {
    TempDir dir;
    make_office(dir, 3);
    TerminalProcess entry(dir.path(), "KRV03004", "desk1");
    ASSERT_TRUE(entry.wait_for(CHART_PROMPT));
    // The list must first show the program, or finding it empty after the kill would prove
    // nothing.
    ASSERT_EQ(programs_running(dir.path()).size(), 1u);
    // The process gets no chance to clean up after itself, so whatever it held has to be released
    // from outside.
    entry.kill_hard();

    // A database server frees the session's locks once it has seen the connection go.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Only a database gets up to 5 seconds here. With the embedded engine the list must be empty
    // on the first look.
    while (dir.on_database() && !programs_running(dir.path()).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(programs_running(dir.path()).empty());
    if (!dir.on_database()) {  // the embedded engine's session records are files beside its locks
        std::set<std::string> left;
        for (const auto& entry : fs::directory_iterator(dir / RUN_FOLDER))
            left.insert(entry.path().filename().string());
        EXPECT_EQ(left, (std::set<std::string>{"CHANGE", "GATE"}));  // the locks alone
    }
    // A posting run needs the files alone, so reaching the menu shows that the killed entry's
    // share is gone. Desk2 is then listed under KRV03000, the program it has moved on to.
    TerminalProcess posting(dir.path(), "KRV03009", "desk2");
    EXPECT_TRUE(posting.wait_for(AR_MENU)) << posting.last_screen();
    const std::string who = korvenda(dir, "who").text;
    EXPECT_EQ(who.find("desk1"), std::string::npos) << who;
    EXPECT_NE(who.find("desk2         KRV03000  menu"), std::string::npos) << who;
}

TEST(Terminals, TwoRegistrationsAtOnceTakeDifferentRecordNumbersAndNeverOneChartTwice) {
    TempDir dir;
    make_office(dir, 3);
    // The keys stop short of the {ENTER} that saves, so a test can bring both terminals to a
    // filled-in screen and only then let them save together.
    auto new_patient = [](std::string_view chart, std::string_view last) {
        return "1" + std::string(chart) + "{TAB}{TAB}{TAB}" + std::string(last) + "{TAB}ANN{ENTER}";
    };
    TerminalProcess one(dir.path(), "KRV01010", "desk1"), two(dir.path(), "KRV01010", "desk2");
    one.send(new_patient("601", "FIRST"));
    two.send(new_patient("602", "SECOND"));
    // Both screens must be filled before either saves; otherwise one registration could be over
    // before the other began.
    ASSERT_TRUE(one.wait_for("FIRST") && two.wait_for("SECOND"));
    one.send("{ENTER}");
    two.send("{ENTER}");
    constexpr std::string_view FRESH_SCREEN = "CHART:                 BILLING CHART:";  // no chart typed yet
    ASSERT_TRUE(one.wait_for(FRESH_SCREEN) && two.wait_for(FRESH_SCREEN));

    // Both type the same new chart: the one that saves second is told.
    one.send("777{TAB}{TAB}{TAB}THIRD{TAB}ANN{ENTER}");
    two.send("777{TAB}{TAB}{TAB}FOURTH{TAB}ANN{ENTER}");
    ASSERT_TRUE(one.wait_for("THIRD")) << one.last_screen();
    ASSERT_TRUE(two.wait_for("FOURTH")) << two.last_screen();
    one.send("{ENTER}");
    two.send("{ENTER}");
    // Whichever is told first (a loaded machine may take its time), the other is not told at all.
    constexpr std::string_view TOLD = "777 IS ALREADY ON FILE";
    bool one_told = false, two_told = false;
    // The terminals are asked in turn, 100 ms each, for at most 100 rounds. The || stops at the
    // first one told, so the two flags are never both true, and the other terminal gets its own
    // check after the loop.
    for (int tries = 0; !one_told && !two_told && tries < 100; ++tries)
        (one_told = one.wait_for(TOLD, 100ms)) || (two_told = two.wait_for(TOLD, 100ms));
    ASSERT_TRUE(one_told || two_told) << one.last_screen() << two.last_screen();
    EXPECT_FALSE(one_told ? two.wait_for(TOLD, 1s) : one.wait_for(TOLD, 1s)) << "both were told";
    EXPECT_EQ(one.finish(), TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(two.finish(), TerminalProcess::KEYS_RAN_OUT);

    std::map<std::string, std::string> number_of_chart;
    std::set<std::string> numbers;
    for (const std::string& line : test::dump(dir / PATIENT_FILE)) {
        if (line.starts_with("00001 ")) continue;  // the header
        // Two patients written to one record number would leave fewer than six numbers, and one
        // chart registered twice would give seven numbers for six charts. The counts below catch
        // both.
        numbers.insert(line.substr(0, 5));
        number_of_chart[std::string(get(line.substr(6), PAT_CHART))] = line.substr(0, 5);
    }
    EXPECT_EQ(numbers.size(), 6u);
    EXPECT_EQ(number_of_chart.size(), 6u);  // 000100..000102, 000601, 000602, 000777
    // The chart index must agree with the patient file: the registration that was turned down may
    // leave no entry either.
    EXPECT_EQ(test::dump(dir / CHART_INDEX_FILE).size(), 6u);
    EXPECT_NE(number_of_chart["000601"], number_of_chart["000602"]);
}

// Both screens show company 1 as the next number; the one saved second takes number 2 and says so.
TEST(Terminals, TwoCompaniesAddedAtOnceTakeTwoNumbers) {
    TempDir dir;
    test::init_dir(dir.path());
    TerminalProcess one(dir.path(), "KRV01006", "desk1"), two(dir.path(), "KRV01006", "desk2");
    // The first A chooses adding a company and the rest is its name, ACME DENTAL.
    one.send("AACME DENTAL");
    two.send("ABETA DENTAL");
    ASSERT_TRUE(one.wait_for("ACME DENTAL") && two.wait_for("BETA DENTAL"));
    one.send("{ENTER}");
    // Two records, the header and ACME, mean that the first save is done. Without this wait either
    // terminal could save first, and the message expected on desk2 could appear on desk1.
    for (int i = 0; i < 500 && test::dump(dir / "INSCO.DAT").size() < 2; ++i) std::this_thread::sleep_for(10ms);
    two.send("{ENTER}");
    EXPECT_TRUE(two.wait_for("SAVED AS COMPANY 002: 001 WAS TAKEN MEANWHILE")) << two.last_screen();
    one.send("{ESC}");
    two.send("{ESC}");
    EXPECT_EQ(one.finish(), TerminalProcess::KEYS_RAN_OUT);
    EXPECT_EQ(two.finish(), TerminalProcess::KEYS_RAN_OUT);
    const std::vector<std::string> companies = test::dump(dir / "INSCO.DAT");
    ASSERT_EQ(companies.size(), 3u);
    EXPECT_EQ(get(companies[0].substr(6), INS_LAST_NUMBER), "0002");
    // Company n is stored in record n + 1, behind the header, so company 1 is record 00002 and
    // company 2 is record 00003.
    EXPECT_TRUE(companies[1].starts_with("00002 ACME DENTAL")) << companies[1];
    EXPECT_TRUE(companies[2].starts_with("00003 BETA DENTAL")) << companies[2];
}

TEST(Terminals, ADumpWaitsForAPostingRunAndReadsBesideEntry) {
    TempDir dir;
    make_office(dir, 3);
    TerminalProcess entry(dir.path(), "KRV03004", "desk1");
    // This leaves one charge of 50.00 for chart 000102 to post, and entry has ended, so the run
    // below has nobody to wait for.
    entry.send(charge(2, 5000) + "{ESC}");
    EXPECT_EQ(entry.finish(), TerminalProcess::KEYS_RAN_OUT);

    test::write_bytes(dir / "LPT1", "");
    ::chmod((dir / "LPT1").c_str(), 0444);
    TerminalProcess posting(dir.path(), "KRV03009", "desk9");
    ASSERT_TRUE(posting.wait_for("PRINTER  ERROR"));
    // The dump needs a thread of its own because korvenda() blocks until the command ends, and the
    // test has to release the posting run meanwhile.
    std::future<Output> dump = std::async(std::launch::async, [&] { return korvenda(dir, "dump ARBILL.DAT"); });
    // A timeout is the wanted result: after 700 ms the dump is still held up by the posting run.
    EXPECT_EQ(dump.wait_for(700ms), std::future_status::timeout);
    ::chmod((dir / "LPT1").c_str(), 0644);
    // The printer file is made writable before this key; in the other order the run could try
    // again too soon and meet the same error. Here the key is not {ESC}, and the run goes on to
    // post.
    posting.send("x");
    ASSERT_TRUE(posting.wait_for(AR_MENU, 30s)) << posting.last_screen();
    Output dumped = dump.get();
    EXPECT_EQ(dumped.status, 0) << dumped.text;
    // Errors are joined to the output, so the notice about waiting is found ahead of the dumped
    // records.
    EXPECT_TRUE(dumped.text.starts_with("korvenda dump: waiting for the program that has the files alone to end"))
        << dumped.text;
    EXPECT_NE(dumped.text.find("000102"), std::string::npos) << dumped.text;  // the account the run posted

    // Beside entry the dump does not wait.
    TerminalProcess again(dir.path(), "KRV03004", "desk1");
    // The prompt shows that entry is inside before the dump starts, so a dump without the notice
    // really ran beside it.
    ASSERT_TRUE(again.wait_for(CHART_PROMPT));
    Output beside = korvenda(dir, "dump ARBILL.DAT");
    EXPECT_EQ(beside.status, 0);
    EXPECT_EQ(beside.text.find("waiting"), std::string::npos) << beside.text;
}

}  // namespace
}  // namespace krv
