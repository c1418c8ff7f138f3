// A claim entered and saved with the real korvenda on the ncurses back-end, in a
// pseudo-terminal, then printed by the saved forms print.
#include <gtest/gtest.h>

#include <string>

#include "data/files.h"
#include "tests/claims/claim_office.h"
#include "tests/support/pty.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::PtyChild;

// execl comes back only when it fails, so 120 means the directory could not be entered and 121
// that the program could not be started. The lambda holds its own copy of the path; program stays
// a bare pointer, which is enough for the string literals passed below.
PtyChild korvenda(const std::filesystem::path& dir, const char* program) {
    return PtyChild(80, 25, [dir, program](int report_fd) {
        ::close(report_fd);
        if (::chdir(dir.c_str()) != 0) return 120;
        ::execl(KORVENDA_BINARY, "korvenda", program, static_cast<char*>(nullptr));
        return 121;
    });
}

// The bytes an xterm-like terminal sends for these keys. Each sequence goes out in one send, so
// that ncurses can join the bytes into one key; the lone \x1b sent further down is the Esc key
// itself.
constexpr const char* F4 = "\x1bOS";
constexpr const char* F5 = "\x1b[15~";

TEST(ClaimOnTheRealTerminal, SavedThenPrinted) {
    test::claims::ClaimOffice office;
    {
        PtyChild run = korvenda(office.dir.path(), "KRV01005");
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.shows_next("PATIENT CHART #")) << run.output;
        run.send("120\r");
        ASSERT_TRUE(run.shows_next("HARBORLINE DENTAL BENEFITS")) << run.output;
        run.send(std::string("\tX") + F4);
        ASSERT_TRUE(run.shows_next("F5-SPECIAL")) << run.output;
        run.send(F4);
        ASSERT_TRUE(run.shows_next("F5-END")) << run.output;
        // 12, 10 and 26 come back as 121026 on the printed form, with 04120 as the code after it.
        run.send("14\tMOD\t12\t10\t26\t04120\r");
        ASSERT_TRUE(run.shows_next("AMALGAM, THREE SURFACES")) << run.output;
        run.send(F5);
        ASSERT_TRUE(run.shows_next("PRINT NOW OR SAVE (N/S)?")) << run.output;
        run.send("S");
        ASSERT_TRUE(run.shows_next("PATIENT CHART #")) << run.output;
        run.send("\x1b");
        ASSERT_TRUE(run.shows_next("SELECTION")) << run.output;
        run.send("99\r");
        int status = run.end_by(0);
        // WEXITSTATUS has a meaning only for a process that exited by itself, so WIFEXITED is
        // asked first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.output;
        EXPECT_TRUE(run.settings_restored());
    }
    EXPECT_EQ(office.records(SAVE_REPORT_FILE).size(), 58u);
    EXPECT_EQ(office.records(SAVE_PRINT_FILE).size(), 2u);
    EXPECT_EQ(office.records(TRANSACTION_FILE).size(), 2u);
    {
        // A second process in the same directory: all it knows of the claim is what the first one
        // left in the files.
        PtyChild run = korvenda(office.dir.path(), "KRV01013");
        ASSERT_TRUE(run.started());
        ASSERT_TRUE(run.shows_next("ALIGN FORMS (Y/N)?")) << run.output;
        run.send("N");
        ASSERT_TRUE(run.shows_next("PRESS ANY KEY WHEN READY")) << run.output;
        run.send(" ");
        ASSERT_TRUE(run.shows_next("SELECTION")) << run.output;
        run.send("99\r");
        int status = run.end_by(0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.output;
    }
    // Printing takes the saved form out of both files: 58 and 2 records before, 1 and 1 after.
    EXPECT_EQ(office.records(SAVE_REPORT_FILE).size(), 1u);
    EXPECT_EQ(office.records(SAVE_PRINT_FILE).size(), 1u);
    EXPECT_NE(office.printed().find("AMALGAM, THREE SURFACES    121026 04120  170.00"), std::string::npos);
    EXPECT_NE(office.printed().find("INSURANCE FORMS PRINTED"), std::string::npos);
}

}  // namespace
}  // namespace krv
