// A group of offices on one database server: each office a directory of its own whose
// KORVENDA.CFG names the same database, its terminals processes of their own. Run when
// KORVENDA_TEST_DATABASE names a test server (scripts/pg-test-server), else skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "data/files.h"
#include "data/records.h"
#include "runtime/installation.h"
#include "runtime/record_file.h"
#include "tests/support/command.h"
#include "tests/support/fixture.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::TempDir;
using test::TerminalProcess;

constexpr std::string_view CHART_PROMPT = "PATIENT CHART NUMBER:";
constexpr std::string_view AR_MENU = "ENTER CHARGES";

// Office A, made with one patient (chart 000101) and the procedure 01110; office B joins it by
// the line in its KORVENDA.CFG.
class Offices : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv(test::TEST_DATABASE_VARIABLE)) GTEST_SKIP() << "no test server (KORVENDA_TEST_DATABASE)";
        test::init_dir(a.path());
        test::write_bytes(b / "KORVENDA.CFG", test::read_bytes(a / "KORVENDA.CFG"));
        RelativeFile records = patient_file(a.path());
        IndexedFile charts = chart_index(a.path());
        IndexedFile procedures = procedure_file(a.path());
        ASSERT_TRUE(records.open(OpenMode::io).ok() && charts.open(OpenMode::io).ok() &&
                    procedures.open(OpenMode::io).ok());
        ASSERT_TRUE(records
                        .write(2, patient_record({.last_name = "HOLLOWAY",
                                                  .first_name = "ROBIN",
                                                  .address = "12 MAIN STREET",
                                                  .city_line = "RIVERTON",
                                                  .chart = "000101",
                                                  .birth_date = "700101",
                                                  .billing_chart = "000000"}))
                        .ok());
        ASSERT_TRUE(charts.write(chart_index_entry("000101", 2)).ok());
        ASSERT_TRUE(procedures.write(procedure_record({.number = "01110", .desc_1 = "PROPHYLAXIS", .fee = 4500})).ok());
    }

    static bool holds_bill_of(const std::vector<std::string>& bills, std::string_view chart) {
        return std::any_of(bills.begin(), bills.end(), [&](const std::string& r) { return r.starts_with(chart); });
    }

    TempDir a, b;
};

// Entry in office A keeps office B's posting run waiting, which names A's terminal, as does who
// in B; once the entry ends, B posts the charge entered in A, and A's look-up shows it.
TEST_F(Offices, AChargeEnteredInOneOfficeIsPostedFromAnotherThatWaitedForTheEntryToEnd) {
    TerminalProcess entry(a.path(), "KRV03004", "front-a");
    entry.send("101{ENTER}Y{TAB}{TAB}{TAB}01110{TAB}12.34{ENTER}");
    for (int i = 0; i < 500 && test::dump(b / TRANSACTION_FILE).size() < 2; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(test::dump(b / TRANSACTION_FILE).size(), 2u) << "office B sees the charge entered in office A";

    TerminalProcess posting(b.path(), "KRV03009", "front-b");
    ASSERT_TRUE(posting.wait_for("1 OTHER PROGRAM IS USING THE FILES:")) << posting.last_screen();
    EXPECT_NE(posting.last_screen().find("front-a     KRV03004  ENTERING  SINCE "), std::string::npos)
        << posting.last_screen();
    const test::CommandResult who = test::run_in(b.path(), test::korvenda_command("who"));
    EXPECT_EQ(who.status, 0);
    EXPECT_NE(who.output.find("front-a       KRV03004  entering  "), std::string::npos) << who.output;
    EXPECT_NE(who.output.find("front-b       KRV03009  waiting   "), std::string::npos) << who.output;
    EXPECT_FALSE(holds_bill_of(test::dump(b / BILL_FILE), "000101"));

    entry.send("{ESC}");
    ASSERT_TRUE(posting.wait_for(AR_MENU, 30s)) << posting.last_screen();
    EXPECT_TRUE(holds_bill_of(test::dump(a / BILL_FILE), "000101"));
    EXPECT_EQ(test::dump(a / TRANSACTION_FILE).size(), 1u) << "the transaction file is emptied but for its placeholder";
    TerminalProcess lookup(a.path(), "KRV03003", "front-a");
    lookup.send("2000101");
    ASSERT_TRUE(lookup.wait_for("ACCOUNT BALANCE:")) << lookup.last_screen();
    EXPECT_NE(lookup.last_screen().find("12.34"), std::string::npos) << lookup.last_screen();
}

// A terminal killed in one office (its machine cut off) frees its share with its connection: the
// other office's posting run goes in at once and who no longer lists it.
TEST_F(Offices, ATerminalKilledInOneOfficeLeavesNoShareForTheOther) {
    TerminalProcess entry(a.path(), "KRV03004", "front-a");
    ASSERT_TRUE(entry.wait_for(CHART_PROMPT));
    ASSERT_EQ(programs_running(b.path()).size(), 1u);
    entry.kill_hard();
    TerminalProcess posting(b.path(), "KRV03009", "front-b");
    EXPECT_TRUE(posting.wait_for(AR_MENU)) << posting.last_screen();
    const std::string who = test::run_in(b.path(), test::korvenda_command("who")).output;
    EXPECT_EQ(who.find("front-a"), std::string::npos) << who;
}

// A backup of an installation on the database restores into an embedded one: the same records
// in every file, in files of the directory, and settings that no longer name the database; and
// an embedded backup restores into a database.
TEST_F(Offices, ABackupOfTheDatabaseRestoresIntoAnEmbeddedInstallationAndBack) {
    test::write_bytes(a / "LPT1", "");
    {
        IndexedFile bills = bill_file(a.path());  // a close stopped after its rename leaves its mark
        ASSERT_EQ(bills.open(OpenMode::io), status::ok);
        ASSERT_EQ(bills.set_mark("close", "270105093000"), status::ok);
        ASSERT_EQ(bills.close(), status::ok);
    }
    const test::CommandResult backup = test::run_in(a.path(), test::korvenda_command("backup office.tar.gz"));
    ASSERT_EQ(backup.status, 0) << backup.output;
    const fs::path restored = b / "restored";
    const test::CommandResult restore = test::run_in(
        b.path(), test::korvenda_command("restore " + (a / "office.tar.gz").string() + " " + restored.string()));
    ASSERT_EQ(restore.status, 0) << restore.output;
    EXPECT_EQ(test::read_bytes(restored / "KORVENDA.CFG").find("database"), std::string::npos);
    IndexedFile restored_bills = bill_file(restored);
    ASSERT_EQ(restored_bills.open(OpenMode::input), status::ok);
    EXPECT_EQ(restored_bills.mark("close"), "270105093000") << "the marks go with the records";
    EXPECT_TRUE(fs::is_regular_file(restored / "PATIENT.DAT")) << "the restored files are the directory's own";
    // And back: the embedded installation's backup restores into a database of its own.
    TempDir c;
    std::string url = test::read_bytes(c / "KORVENDA.CFG");
    url = url.substr(url.find('=') + 2, url.find('\n') - url.find('=') - 2);
    ASSERT_EQ(test::run_in(restored, test::korvenda_command("backup embedded.tar")).status, 0);
    const test::CommandResult back = test::run_in(
        c.path(),
        test::korvenda_command("restore " + (restored / "embedded.tar").string() + " office --database '" + url + "'"));
    ASSERT_EQ(back.status, 0) << back.output;
    EXPECT_FALSE(fs::exists(c / "office/PATIENT.DAT")) << "the data files are the database's";
    for (std::string_view name : {PATIENT_FILE, CHART_INDEX_FILE, NAME_INDEX_FILE, SYSTEM_FILE, TRANSACTION_FILE,
                                  BILL_FILE, PROCEDURE_FILE, COMPANY_FILE}) {
        EXPECT_EQ(test::dump(restored / name), test::dump(a / name)) << name;
        EXPECT_EQ(test::dump(c / "office" / name), test::dump(a / name)) << name;
    }
    const test::CommandResult again = test::run_in(
        c.path(),
        test::korvenda_command("restore " + (restored / "embedded.tar").string() + " other --database '" + url + "'"));
    EXPECT_EQ(again.status, 1) << "a database that holds an installation is never restored over";
    EXPECT_NE(again.output.find("already holds an installation"), std::string::npos) << again.output;
}

// korvenda demo --database makes the same sample as the embedded demo, file by file.
TEST(OfficeServer, ADemoOnTheDatabaseDumpsAsTheEmbeddedDemo) {
    if (!std::getenv(test::TEST_DATABASE_VARIABLE)) GTEST_SKIP() << "no test server (KORVENDA_TEST_DATABASE)";
    TempDir dir;
    std::string url = test::read_bytes(dir / "KORVENDA.CFG");
    url = url.substr(url.find('=') + 2, url.find('\n') - url.find('=') - 2);
    const test::CommandResult on_database = test::run_in(
        dir.path(), test::korvenda_command("demo office --database '" + url + "'"));
    ASSERT_EQ(on_database.status, 0) << on_database.output;
    const test::CommandResult embedded = test::run_in(dir.path(), test::korvenda_command("demo embedded"));
    ASSERT_EQ(embedded.status, 0) << embedded.output;
    EXPECT_FALSE(fs::exists(dir / "office/PATIENT.DAT")) << "the data files are the database's";
    for (const FileLayout& layout : data_file_layouts()) {
        if (!fs::exists(dir / "embedded" / std::string(layout.name))) continue;
        EXPECT_EQ(test::dump(dir / "office" / std::string(layout.name)),
                  test::dump(dir / "embedded" / std::string(layout.name)))
            << layout.name;
    }
}

// A server that is not there: the program says so and ends with 1 well within 15 s.
TEST(OfficeServer, AnUnreachableServerIsSaidAtOnceAndEndsTheRun) {
    TempDir dir;
    test::write_bytes(dir / "KORVENDA.CFG",
                      "database = postgresql://korvenda@/postgres?host=" + dir.path().string() + "/none\n");
    const auto start = std::chrono::steady_clock::now();
    const test::CommandResult run = test::run_in(dir.path(), test::korvenda_command("KRV03000"));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 15s);
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("korvenda: cannot reach the database postgresql://korvenda@/postgres?host="),
              std::string::npos)
        << run.output;
    for (const char* command : {"who", "dump PATIENT.DAT", "backup night.tar"}) {
        const test::CommandResult said = test::run_in(dir.path(), test::korvenda_command(command));
        EXPECT_EQ(said.status, 1) << command;
        EXPECT_NE(said.output.find("cannot reach the database"), std::string::npos) << command << ": " << said.output;
    }
    const test::CommandResult init = test::run_in(
        dir.path(), test::korvenda_command("init office --database 'postgresql://k:secret@/x'"));
    EXPECT_EQ(init.status, 1);
    EXPECT_NE(init.output.find("passwords stay out of KORVENDA.CFG"), std::string::npos) << init.output;
    EXPECT_FALSE(fs::exists(dir / "office"));
}

}  // namespace
}  // namespace krv
