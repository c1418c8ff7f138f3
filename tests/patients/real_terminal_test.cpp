// The patient delete and the system data maintenance in the real korvenda on a pseudo-terminal:
// nothing of a password, typed or stored, reaches the terminal.
#include <gtest/gtest.h>

#include <string>

#include "tests/patients/patient_fixture.h"
#include "tests/support/pty.h"

namespace krv {
namespace {

using namespace std::chrono_literals;
using test::PtyChild;

PtyChild korvenda(const std::filesystem::path& dir, const char* program) {
    return PtyChild(80, 25, [dir, program](int report_fd) {
        ::close(report_fd);
        if (::chdir(dir.c_str()) != 0) return 120;
        ::execl(KORVENDA_BINARY, "korvenda", program, static_cast<char*>(nullptr));
        return 121;
    });
}

TEST(RealTerminal, ADeleteBehindThePasswordEchoesNoPassword) {
    test::TempDir dir;
    test::patients::install(dir, {{2, "SMITH", "ANN", "000102"}, {3, "SMITH", "ANNE", "000103"}});
    PtyChild run = korvenda(dir.path(), "KRV02003");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows_next("ENTER DELETE PASSWORD")) << run.output;
    // The terminal is sent only what changes, so the screens between are waited for, not read.
    for (const char* keys : {"GRANITEX\r", "102\r", "y", "\x1b"}) {
        run.send(keys);
        run.pump_for(300ms);
    }
    ASSERT_TRUE(run.shows_next("UTILITY  MENU")) << run.output;
    EXPECT_EQ(run.output.find("GRANITEX"), std::string::npos);
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"), (std::vector<std::string>{"SMITH     A0100003"}));
    run.send("99\r");
    ASSERT_TRUE(run.shows_next("MAIN MENU"));
    run.send("99\r");
    int status = run.end_by(0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << run.output;
}

TEST(RealTerminal, ThePasswordsWindowShowsNoPassword) {
    test::TempDir dir;
    test::init_dir(dir.path());
    PtyChild run = korvenda(dir.path(), "KRV02004");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.shows_next("STATIC FILE DATA")) << run.output;
    run.send("\x1bOP");  // F1
    ASSERT_TRUE(run.shows_next("CURRENT MASTER PASSWORD")) << run.output;
    for (const char* keys : {"SECRET01\t\tNEWMAST\tGRANITEX", "\x1bOP", "\x1bOQ"}) {  // F1 done, F2 save
        run.send(keys);
        run.pump_for(300ms);
    }
    ASSERT_TRUE(run.shows_next("UTILITY  MENU")) << run.output;
    for (const char* secret : {"GRANITEX", "SECRET01", "NEWMAST"})
        EXPECT_EQ(run.output.find(secret), std::string::npos) << secret;
    std::string record2 = test::read_bytes(dir / "STATIC.DAT").substr(120, 120);
    EXPECT_EQ(record2.substr(34, 8), "SECRET01");
    EXPECT_EQ(record2.substr(66, 8), "NEWMAST ");
    run.end_by(SIGTERM);
}

}  // namespace
}  // namespace krv
