// Insurance company maintenance: the options menu, adding under the next number with the
// header written alongside, F1 and Esc, changing a company, the messages, and what a run
// stopped dead leaves in INSCO.DAT.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "data/layouts.h"
#include "runtime/failure.h"
#include "tests/support/fixture.h"
#include "tests/support/pty.h"
#include "tests/support/records.h"
#include "tests/support/terminal_process.h"

namespace krv {
namespace {

using test::numbered;
using test::TempDir;

// What the keys of `typed` give: name, address lines, city, state, zip, extension, telephone.
std::string company(std::string_view name, std::string_view address, std::string_view zip, std::string_view phone) {
    std::string r = new_company_record();
    put(r, INS_NAME, name);
    put(r, INS_ADDRESS_1, address);
    put(r, INS_CITY, "SPRINGFIELD");
    put(r, INS_STATE, "IL");
    put(r, INS_ZIP, zip);
    put(r, INS_AREA_CODE, phone.substr(0, 3));
    put(r, INS_EXCHANGE, phone.substr(3, 3));
    put(r, INS_LINE, phone.substr(6, 4));
    return r;
}

// Keys filling the add screen for `company` above.
std::string typed(std::string_view name, std::string_view address, std::string_view zip, std::string_view phone) {
    // The double tabs pass over the second address and the zip extension, which `company` does not
    // set either. No key to save is added, so the caller chooses Return, F3 or another way to end
    // the screen.
    return std::string(name) + "{TAB}" + std::string(address) + "{TAB}{TAB}SPRINGFIELD{TAB}IL{TAB}" + std::string(zip) +
           "{TAB}{TAB}" + std::string(phone.substr(0, 3)) + "{TAB}" + std::string(phone.substr(3, 3)) + "{TAB}" +
           std::string(phone.substr(6, 4));
}

std::string at(const VirtualTerminal::Snapshot& s, int line, int column, int length) {
    return test::text_at(s.screen, line, column, length);
}

// Runs the program in this process and returns when it ends or the keys are used up. A script that
// does not lead out of the program ends with keys_ran_out set.
test::Run maintain(const TempDir& dir, const std::string& keys) {
    return test::run_program(dir.path(), "KRV01006", keys);
}

TEST(CompanyMaintenance, ShowsItsOptions) {
    TempDir dir;
    test::init_dir(dir.path());
    test::Run run = maintain(dir, "");
    // With no keys the program gets no further than its first prompt, so there is exactly one
    // snapshot.
    ASSERT_EQ(run.snapshots.size(), 1u);
    const auto& s = run.snapshots[0];
    EXPECT_EQ(s.heading(), "--- KRV01006 waiting at 12,42");
    EXPECT_EQ(at(s, 1, 28, 25), "INSURANCE COMPANY OPTIONS");
    EXPECT_EQ(at(s, 5, 20, 30), " A   ADD NEW INSURANCE COMPANY");
    EXPECT_EQ(at(s, 7, 20, 41), " C   CHANGE INSURANCE COMPANY INFORMATION");
    EXPECT_EQ(at(s, 12, 32, 9), "SELECTION");
    EXPECT_EQ(at(s, 24, 70, 8), "ESC-EXIT");
}

TEST(CompanyMaintenance, TheFirstCompanyIsNumberOneInRecordTwoAndF1UsesUpNoNumber) {
    TempDir dir;
    test::init_dir(dir.path());
    // F1 drops the JUNK entry and goes back to the options, where a small a works like A. Return
    // saves ACME DENTAL and opens the next add screen at once, so BETA is typed without choosing A
    // again. F3 saves as well, and Esc then leaves.
    test::Run run = maintain(dir, "A" + std::string("JUNK{F1}") + "a" +
                                      typed("ACME DENTAL", "1 MAIN ST", "62701", "2175551234") + "{ENTER}" +
                                      typed("BETA", "2 OAK AVE", "2134", "0000000000") + "{F3}{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    // Company n is in record n + 1. ACME DENTAL has number 1 in spite of the dropped entry, and
    // the header says 2. The zip typed as 2134 is stored as 02134.
    EXPECT_EQ(test::dump(dir / "INSCO.DAT"),
              (std::vector<std::string>{numbered(1, company_header_record(2)),
                                        numbered(2, company("ACME DENTAL", "1 MAIN ST", "62701", "2175551234")),
                                        numbered(3, company("BETA", "2 OAK AVE", "02134", "0000000000"))}));

    // the add screen of the first company, as the operator filled it in
    const auto* add = run.find("ACME DENTAL");
    ASSERT_NE(add, nullptr);
    EXPECT_EQ(at(*add, 1, 28, 25), "ADD NEW INSURANCE COMPANY");
    EXPECT_EQ(at(*add, 3, 30, 18), "COMPANY NUMBER   1");
    // The whole line is compared, 26 + 25 + 29 = 80 columns, so anything left over beside the name
    // would show.
    EXPECT_EQ(test::Run::line(*add, 6), std::string(26, ' ') + "COMPANY NAME: ACME DENTAL" + std::string(29, ' '));
    EXPECT_EQ(at(*add, 7, 24, 26), "COMPANY ADDRESS: 1 MAIN ST");
    EXPECT_EQ(at(*add, 8, 14, 27), "(OPTIONAL) SECOND ADDRESS: ");
    EXPECT_EQ(at(*add, 9, 35, 17), "CITY: SPRINGFIELD");
    EXPECT_EQ(at(*add, 10, 34, 9), "STATE: IL");
    EXPECT_EQ(at(*add, 11, 31, 20), "ZIP-CODE: 62701-    ");
    EXPECT_EQ(at(*add, 12, 23, 32), "TELEPHONE NUMBER: (217) 555-1234");
    EXPECT_EQ(at(*add, 23, 1, 14), "F1-INS CO MENU");
    EXPECT_EQ(at(*add, 23, 70, 8), "ESC-EXIT");
    // the next add offers number 2, then 3
    const auto* second = run.find("BETA");
    ASSERT_NE(second, nullptr);
    // The number is three columns wide and set to the right, so 2 has two blanks before it.
    EXPECT_EQ(at(*second, 3, 45, 3), "  2");
}

TEST(CompanyMaintenance, ChangeRefusesZeroReportsAMissingCompanyAndRewritesTheOneFound) {
    TempDir dir;
    test::init_dir(dir.path());
    const std::string acme = company("ACME DENTAL", "1 MAIN ST", "62701", "2175551234");
    test::load(dir / "INSCO.DAT", {numbered(1, company_header_record(1)), numbered(2, acme)});
    // Three tries in one run: Return with no number counts as 000, number 5 is not on file, and
    // company 1 is found. Small c works like C. F2 after the new address does not undo it, and F6
    // saves.
    test::Run run = maintain(dir, "C{ENTER}5{ENTER}"
                                  "c1{ENTER}{TAB}9 ELM ST{F2}{F6}{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");

    // 000 asks again at the same prompt, over the options
    ASSERT_GE(run.snapshots.size(), 3u);
    // The number prompt waits at the same place as the selection prompt: its 16 characters start
    // at column 26, so the cursor follows at 42. The heading alone cannot tell the two apart,
    // hence the check of the text.
    EXPECT_EQ(run.snapshots[1].heading(), "--- KRV01006 waiting at 12,42");
    EXPECT_EQ(at(run.snapshots[1], 12, 26, 16), "COMPANY NUMBER: ");
    EXPECT_EQ(at(run.snapshots[1], 5, 20, 30), " A   ADD NEW INSURANCE COMPANY");

    // Company 5 would be in record 6, and the file ends at record 2. The message is shown for
    // three seconds and needs no key, so the c that follows is read at the options.
    const auto* missing = run.find("NOT ON FILE");
    ASSERT_NE(missing, nullptr);
    EXPECT_TRUE(missing->pause);
    EXPECT_EQ(missing->seconds, 3);
    EXPECT_EQ(at(*missing, 5, 31, 18), "COMPANY NUMBER   5");
    EXPECT_EQ(at(*missing, 7, 36, 11), "NOT ON FILE");

    const auto* change = run.find("F6-END CHANGES");
    ASSERT_NE(change, nullptr);
    EXPECT_EQ(at(*change, 1, 29, 24), "CHANGE INSURANCE COMPANY");
    EXPECT_EQ(at(*change, 23, 46, 14), "F6-END CHANGES");

    // Only the first address differs from the record loaded. The header still says 1, because a
    // change adds no company.
    std::string changed = acme;
    put(changed, INS_ADDRESS_1, "9 ELM ST");
    EXPECT_EQ(test::dump(dir / "INSCO.DAT"),
              (std::vector<std::string>{numbered(1, company_header_record(1)), numbered(2, changed)}));
}

TEST(CompanyMaintenance, EscOnTheChangeScreenKeepsTheCompanyAsItWas) {
    TempDir dir;
    test::init_dir(dir.path());
    const std::string acme = company("ACME DENTAL", "1 MAIN ST", "62701", "2175551234");
    test::load(dir / "INSCO.DAT", {numbered(1, company_header_record(1)), numbered(2, acme)});
    // The new name is typed but not saved before Esc, so the record must not hold any of it.
    test::Run run = maintain(dir, "C1{ENTER}OTHER NAME{ESC}");
    EXPECT_EQ(run.last_program, "KRV01000");
    // Index 0 of the dump is the header, so index 1 is record 2, company 1.
    EXPECT_EQ(test::dump(dir / "INSCO.DAT")[1], numbered(2, acme));
}

// The header behind the file: the place of the next company is taken. The companies there are
// left as they stand, the program ends through the menu, and the header is moved past them, so
// that the next add takes the next free number.
TEST(CompanyMaintenance, ACompanyAlreadyInTheNextPlaceIsReportedAndTheHeaderMovedPastTheFile) {
    TempDir dir;
    test::init_dir(dir.path());
    const std::string acme = company("ACME DENTAL", "1 MAIN ST", "62701", "2175551234");
    const std::string zeta = company("ZETA DENTAL", "9 PINE RD", "62702", "2175554321");
    // A header of 0 sends the next add to record 2, where ACME DENTAL already stands. Writing
    // there gives status 22, a duplicate key.
    test::load(dir / "INSCO.DAT", {numbered(1, company_header_record(0)), numbered(2, acme), numbered(3, zeta)});
    const std::string beta = typed("BETA", "2 OAK AVE", "2134", "0000000000") + "{ENTER}";
    // There is no Esc in these keys: the program has to go to the menu by itself after the error.
    test::Run run = maintain(dir, "A" + beta);
    const auto* error = run.find("ERROR IN RELATIVE FILE");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(at(*error, 10, 1, 36), "ERROR IN RELATIVE FILE - STATUS = 22");
    EXPECT_EQ(run.last_program, "KRV01000");
    // Both companies are unchanged and BETA is not stored. The header has gone from 0 to 2, the
    // number of the last company in the file, not just to 1.
    EXPECT_EQ(test::dump(dir / "INSCO.DAT"),
              (std::vector<std::string>{numbered(1, company_header_record(2)), numbered(2, acme), numbered(3, zeta)}));

    // The same add again now gets number 3 and goes into record 4.
    maintain(dir, "A" + beta + "{ESC}");
    const std::vector<std::string> after = test::dump(dir / "INSCO.DAT");
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after[0], numbered(1, company_header_record(3)));
    // A dumped record begins with its five-digit record number and a blank, so this shows both the
    // place and the name.
    EXPECT_TRUE(after[3].starts_with("00004 BETA")) << after[3];
}

// A company must have a name: Return with none is refused on the add and the change screens,
// the values typed kept, and nothing is written.
TEST(CompanyMaintenance, ACompanyWithoutANameIsRefused) {
    TempDir dir;
    test::init_dir(dir.path());
    const std::string acme = company("ACME DENTAL", "1 MAIN ST", "62701", "2175551234");
    test::load(dir / "INSCO.DAT", {numbered(1, company_header_record(1)), numbered(2, acme)});
    // The first script tabs past the empty name. The second opens company 1 and presses Del 12
    // times, one more than the 11 characters of ACME DENTAL, so the name is blank when Return
    // comes.
    for (const char* keys : {"A{TAB}2 OAK AVE{ENTER}", "C1{ENTER}{DEL}{DEL}{DEL}{DEL}{DEL}{DEL}{DEL}{DEL}{DEL}{DEL}"
                                                       "{DEL}{DEL}{ENTER}"}) {
        SCOPED_TRACE(keys);
        test::Run run = maintain(dir, keys);
        const auto* refused = run.find("A COMPANY NAME MUST BE GIVEN");
        ASSERT_NE(refused, nullptr) << run.final_screen;
        EXPECT_TRUE(refused->pause);
        EXPECT_GE(refused->bells, 1);
        // The keys end with the refused Return, and the program is still waiting for more: the
        // refusal does not end it.
        EXPECT_TRUE(run.keys_ran_out);
        // Checked after each script, since the file is loaded only once: no company was added by
        // the first and none was renamed by the second.
        EXPECT_EQ(test::dump(dir / "INSCO.DAT"),
                  (std::vector<std::string>{numbered(1, company_header_record(1)), numbered(2, acme)}));
    }
}

// Terminal B shows company 1; A renames it and saves. B's new address is not written over A's
// name: B is told, sees the company as it is now, types the address again, and both stand.
TEST(CompanyMaintenance, ACompanyChangedOnAnotherTerminalMeanwhileIsShownAsItIsNowNeverOverwritten) {
    TempDir dir;
    test::init_dir(dir.path());
    const std::string acme = company("ACME DENTAL", "1 MAIN ST", "62701", "2175551234");
    test::load(dir / "INSCO.DAT", {numbered(1, company_header_record(1)), numbered(2, acme)});
    // B is a process of its own, so it can stay on its change screen with the old company while A
    // works in this one.
    test::TerminalProcess b(dir.path(), "KRV01006", "desk-b");
    b.send("C1{ENTER}");
    // B must have read the company before A saves. Without this wait B might read the new name at
    // once and there would be no conflict to report.
    ASSERT_TRUE(b.wait_for("COMPANY NAME:")) << b.last_screen();

    // A's whole run, from opening the company to leaving the program, takes place while B's screen
    // stays open.
    maintain(dir, "C1{ENTER}ACME DENTAL PLANS{ENTER}{ESC}");
    // B's first save is refused because the record is no longer the one it read. The address has
    // to be typed again on the company as it is now shown.
    b.send("{TAB}7 HIGH ST{ENTER}");
    ASSERT_TRUE(b.wait_for("COMPANY WAS CHANGED ON ANOTHER TERMINAL - SHOWN AS IT IS NOW")) << b.last_screen();
    EXPECT_TRUE(b.wait_for("ACME DENTAL PLANS")) << b.last_screen();
    b.send("{TAB}7 HIGH ST{ENTER}");
    ASSERT_TRUE(b.wait_for("INSURANCE COMPANY OPTIONS")) << b.last_screen();
    // B is left at the options without an Esc, so running out of keys is the expected end.
    EXPECT_EQ(b.finish(), test::TerminalProcess::KEYS_RAN_OUT);

    // A's name and B's address stand together in one record.
    std::string expected = company("ACME DENTAL PLANS", "7 HIGH ST", "62701", "2175551234");
    EXPECT_EQ(test::dump(dir / "INSCO.DAT")[1], numbered(2, expected));
}

TEST(CompanyMaintenance, AThousandthCompanyIsRefused) {
    TempDir dir;
    test::init_dir(dir.path());
    // Only the header is needed: the limit is judged by its last number, 999, and not by the
    // companies present.
    test::load(dir / "INSCO.DAT", {numbered(1, company_header_record(999))});
    test::Run run = maintain(dir, "A{ESC}");
    const auto* refused = run.find("NO MORE COMPANIES CAN BE ADDED");
    ASSERT_NE(refused, nullptr);
    EXPECT_TRUE(refused->pause);
    ASSERT_GE(run.snapshots.size(), 3u);
    // The snapshot before the last is the options prompt again, so the refusal goes back there and
    // Esc leaves in the ordinary way.
    EXPECT_EQ(run.snapshots[run.snapshots.size() - 2].heading(), "--- KRV01006 waiting at 12,42");
    // Neither the header nor a new record may be written when the number would be 1000.
    EXPECT_EQ(test::dump(dir / "INSCO.DAT"), std::vector<std::string>{numbered(1, company_header_record(999))});
}

TEST(CompanyMaintenance, WithoutItsHeaderOrItsFileTheRunEndsOnAFileError) {
    struct Case {
        bool file_there;
        const char* message;
    } cases[] = {{true, "ERROR IN RELATIVE FILE - STATUS = 23"}, {false, "ERROR IN RELATIVE FILE - STATUS = 35"}};
    for (const Case& c : cases) {
        TempDir dir;
        test::init_dir(dir.path());
        if (c.file_there)
            test::load(dir / "INSCO.DAT", {});
        else
            test::remove_file(dir / "INSCO.DAT");
        test::Run run = maintain(dir, "A");
        EXPECT_FALSE(run.keys_ran_out) << c.message;
        EXPECT_EQ(run.return_code, FATAL_END) << c.message;
        ASSERT_NE(run.find(c.message), nullptr) << c.message;
        // The failed run must not create the missing file, or the next run would meet status 23 in
        // place of 35.
        EXPECT_EQ(test::file_exists(dir / "INSCO.DAT"), c.file_there);
    }
}

// A terminal that stops the process dead (no destructor, no commit, no close) when the
// operator's keys are used up: what kill -9 at that prompt leaves.
class StoppingTerminal : public VirtualTerminal {
public:
    using VirtualTerminal::VirtualTerminal;
    // The check comes before the base class is asked for a key, so its own way of handling used-up
    // keys is not reached. Code 77 differs from the 0 the child gives when the session returns
    // normally.
    Key read_key() override {
        if (keys_left() == 0) ::_exit(77);
        return VirtualTerminal::read_key();
    }
};

TEST(CompanyMaintenance, AKilledRunKeepsTheHeaderWithEveryCompanyAdded) {
    TempDir dir;
    test::init_dir(dir.path());
    // The child has to leave through _exit on both ways out. If it returned from here it would go
    // on with the remaining tests as a second copy of the test program.
    pid_t child = ::fork();
    if (child == 0) {
        // Both companies are saved with Return and no Esc follows, so the process stops while
        // waiting on the third add screen.
        StoppingTerminal term(test::keys("A" + typed("ACME DENTAL", "1 MAIN ST", "62701", "2175551234") + "{ENTER}" +
                                         typed("BETA", "2 OAK AVE", "2134", "0000000000") + "{ENTER}"));
        TestClock clock;
        Session session(dir.path(), term, clock);
        session.run("KRV01006");
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    // 77 proves that the child stopped in read_key. Had the session come to its end, files closed
    // in the ordinary way could hide a header that was written late.
    ASSERT_EQ(WEXITSTATUS(status), 77);
    // The header must already say 2, although the program was never given the chance to finish or
    // close its files.
    EXPECT_EQ(test::dump(dir / "INSCO.DAT"),
              (std::vector<std::string>{numbered(1, company_header_record(2)),
                                        numbered(2, company("ACME DENTAL", "1 MAIN ST", "62701", "2175551234")),
                                        numbered(3, company("BETA", "2 OAK AVE", "02134", "0000000000"))}));
}

// The real korvenda on a pseudo-terminal, killed with SIGKILL on the add screen after one
// company was saved.
TEST(CompanyMaintenance, TheRealProgramKilledAfterAnAddKeepsTheHeader) {
    using namespace std::chrono_literals;
    TempDir dir;
    test::init_dir(dir.path());
    test::PtyChild run(80, 25, [&dir](int report_fd) {
        ::close(report_fd);
        // The program takes the current directory as its data directory. The codes 120 and 121 are
        // reached only when chdir or execl fails, as execl does not return when it succeeds.
        if (::chdir(dir.path().c_str()) != 0) return 120;
        ::execl(KORVENDA_BINARY, "korvenda", "KRV01006", static_cast<char*>(nullptr));
        return 121;
    });
    ASSERT_TRUE(run.started());
    // Each screen is awaited before its keys are sent, so that no key arrives before the program
    // is ready for it.
    ASSERT_TRUE(run.shows_next("INSURANCE COMPANY OPTIONS")) << run.output;
    run.send("A");
    ASSERT_TRUE(run.shows_next("ADD NEW INSURANCE COMPANY")) << run.output;
    run.send("ACME DENTAL\r");
    // Leaves half a second for the save while the terminal output is still being read. SIGKILL
    // cannot be caught, so nothing is written after it.
    run.pump_for(500ms);
    run.end_by(SIGKILL);
    // Only the name was typed before Return, so the other fields are expected as
    // new_company_record leaves them.
    std::string acme = new_company_record();
    put(acme, INS_NAME, "ACME DENTAL");
    EXPECT_EQ(test::dump(dir / "INSCO.DAT"),
              (std::vector<std::string>{numbered(1, company_header_record(1)), numbered(2, acme)}));
}

}  // namespace
}  // namespace krv
