// Reports to a print queue of the print service as well as to LPT1, the printer test asking the
// service about the queue, and korvenda print N. The tests that need a print service run
// against the private cupsd that scripts/cups-test-server starts (as .ci/run does):
// CUPS_SERVER, KORVENDA_TEST_QUEUE (a raw queue) and KORVENDA_TEST_PRINTED (the file it prints
// to). Without them they are skipped, except under CI, where they fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "runtime/print_file.h"
#include "runtime/settings.h"
#include "runtime/status.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

struct Printed {
    std::string output;
    int status = -1;
};

Printed korvenda_in(const fs::path& dir, const std::string& arguments, const std::string& environment = "") {
    const std::string command = environment + " '" KORVENDA_BINARY "' -C '" + dir.string() + "' " + arguments +
                                " 2>&1 </dev/null";
    Printed p;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) p.output.append(buffer, n);
    p.status = WEXITSTATUS(::pclose(pipe));
    return p;
}

void make_demo(const fs::path& dir) {
    ASSERT_EQ(std::system(("'" KORVENDA_BINARY "' demo '" + dir.string() + "' >/dev/null").c_str()), 0);
}

// Three aging reports, one after the other.
void print_three_reports(const fs::path& dir) {
    for (int i = 0; i < 3; ++i) test::run_program(dir, "KRV03002", "x");
}

TEST(PrintedReports, EachReportOfLpt1CanBeToldApartAgain) {
    TempDir dir;
    make_demo(dir / "office");
    write_bytes(dir / "office/LPT1", "AN OLDER REPORT, CUT SHORT");  // from before the index, unfinished
    print_three_reports(dir / "office");
    std::vector<std::string> reports;
    std::string why;
    ASSERT_TRUE(printed_reports(dir / "office/LPT1", reports, why)) << why;
    ASSERT_EQ(reports.size(), 3u);
    const std::string lpt1 = read_bytes(dir / "office/LPT1");
    EXPECT_EQ("AN OLDER REPORT, CUT SHORT\n\f" + reports[0] + reports[1] + reports[2], lpt1);
    EXPECT_EQ(reports[0], reports[2]);
    EXPECT_TRUE(reports[0].ends_with("\n\f")) << reports[0];
    EXPECT_NE(reports[0].find("AGING"), std::string::npos) << reports[0];

    // LPT1 emptied by the office: the index starts again with it.
    write_bytes(dir / "office/LPT1", "");
    test::run_program(dir / "office", "KRV03002", "x");
    ASSERT_TRUE(printed_reports(dir / "office/LPT1", reports, why)) << why;
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], read_bytes(dir / "office/LPT1"));

    // Without a queue, or with more reports asked for than there are, print says so.
    Printed none = korvenda_in(dir / "office", "print 1", "KORVENDA_PRINT_QUEUE=");
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.output.find("no print queue is set"), std::string::npos) << none.output;
    Printed too_many = korvenda_in(dir / "office", "print 2", "KORVENDA_PRINT_QUEUE=somewhere");
    EXPECT_EQ(too_many.status, 1);
    EXPECT_NE(too_many.output.find("LPT1 holds 1 report that can be told apart, not 2"), std::string::npos)
        << too_many.output;
    for (const char* bad : {"print", "print 0", "print x", "print -1", "print 1 2"})
        EXPECT_EQ(korvenda_in(dir / "office", bad).status, 64) << bad;
}

TEST(PrintedReports, TheQueueComesFromTheEnvironmentOrTheSettingsFile) {
    TempDir dir;
    ::unsetenv(PRINT_QUEUE_VARIABLE);
    EXPECT_EQ(print_queue_setting(dir.path()), "");
    write_bytes(dir / "KORVENDA.CFG", "# the front desk printer\n  print-queue =  front desk; rm -rf /  \nother = 1\n");
    EXPECT_EQ(print_queue_setting(dir.path()), "front desk; rm -rf /");  // a name, passed on as it stands
    ::setenv(PRINT_QUEUE_VARIABLE, "", 1);
    EXPECT_EQ(print_queue_setting(dir.path()), "");
    ::setenv(PRINT_QUEUE_VARIABLE, "back-office", 1);
    EXPECT_EQ(print_queue_setting(dir.path()), "back-office");
    ::unsetenv(PRINT_QUEUE_VARIABLE);
}

// A report the print service does not take is a failed close ("30"), and stays in LPT1.
TEST(PrintedReports, AJobThePrintServiceDoesNotTakeFailsTheClose) {
    TempDir dir;
    const char* server = std::getenv("CUPS_SERVER");
    const std::string saved = server ? server : "";
    ::setenv("CUPS_SERVER", (dir / "no-service.sock").c_str(), 1);
    PrintFile printer(dir / "LPT1", "front-desk");
    ASSERT_TRUE(printer.open().ok());
    ASSERT_TRUE(printer.write_after(1, "A REPORT").ok());
    EXPECT_EQ(printer.close(), status::io_error);
    EXPECT_EQ(printer_status(dir / "LPT1", "front-desk"), PRINTER_NOT_READY);
    EXPECT_EQ(printer_status(dir / "LPT1", ""), PRINTER_READY);
    if (server)
        ::setenv("CUPS_SERVER", saved.c_str(), 1);
    else
        ::unsetenv("CUPS_SERVER");
    EXPECT_EQ(read_bytes(dir / "LPT1"), "A REPORT\n");
}

// ---- against a real print service ----

class PrintService : public ::testing::Test {
protected:
    void SetUp() override {
        const char* q = std::getenv("KORVENDA_TEST_QUEUE");
        const char* p = std::getenv("KORVENDA_TEST_PRINTED");
        if (!q || !p || !std::getenv("CUPS_SERVER")) {
            if (std::getenv("CI")) FAIL() << "CI runs these tests against scripts/cups-test-server";
            GTEST_SKIP() << "no test print service (scripts/cups-test-server)";
        }
        queue = q;
        printed = p;
        // The tests share the one queue: one at a time, also when ctest runs them side by side.
        lock_ = ::open((printed.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lock_, 0);
        ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
        ::unsetenv(PRINT_QUEUE_VARIABLE);
        make_demo(dir / "office");
        write_bytes(dir / "office/KORVENDA.CFG", "print-queue = " + queue + "\n");
        write_bytes(printed, "");
    }

    // What the queue has printed once it holds `size` bytes (or after 15 seconds).
    std::string printed_when(std::size_t size) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
             std::chrono::steady_clock::now() < until && read_bytes(printed).size() < size;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more comes
        return read_bytes(printed);
    }

    void TearDown() override {
        if (lock_ >= 0) ::close(lock_);
    }

    std::string queue;
    fs::path printed;
    TempDir dir;
    int lock_ = -1;
};

TEST_F(PrintService, EveryReportGoesToTheQueueAsItStandsInLpt1) {
    print_three_reports(dir / "office");
    const std::string lpt1 = read_bytes(dir / "office/LPT1");
    EXPECT_EQ(printed_when(lpt1.size()), lpt1);

    // korvenda print 2: the last two again.
    std::vector<std::string> reports;
    std::string why;
    ASSERT_TRUE(printed_reports(dir / "office/LPT1", reports, why));
    write_bytes(printed, "");
    Printed again = korvenda_in(dir / "office", "print 2");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("2 reports sent to " + queue), std::string::npos) << again.output;
    EXPECT_EQ(printed_when(reports[1].size() + reports[2].size()), reports[1] + reports[2]);
}

// A queue that is missing or stopped (a printer that is off) gets the PRINTER ERROR box, as a
// printer that is not ready does; nothing is printed, not even to LPT1, until it is ready.
TEST_F(PrintService, AMissingOrStoppedQueueShowsThePrinterErrorBox) {
    write_bytes(dir / "office/KORVENDA.CFG", "print-queue = no-such-queue\n");
    test::Run missing = test::run_program(dir / "office", "KRV03002", "x{ESC}");
    EXPECT_NE(missing.find("PRINTER  ERROR"), nullptr) << missing.final_screen;
    EXPECT_FALSE(fs::exists(dir / "office/LPT1"));
    Printed none = korvenda_in(dir / "office", "print 1");
    EXPECT_EQ(none.status, 1);

    write_bytes(dir / "office/KORVENDA.CFG", "print-queue = " + queue + "\n");
    ASSERT_EQ(std::system(("cupsdisable '" + queue + "'").c_str()), 0);
    test::Run stopped = test::run_program(dir / "office", "KRV03002", "x{ESC}");
    ASSERT_EQ(std::system(("cupsenable '" + queue + "'").c_str()), 0);
    EXPECT_NE(stopped.find("PRINTER  ERROR"), nullptr) << stopped.final_screen;
    EXPECT_FALSE(fs::exists(dir / "office/LPT1"));

    // Enabled again, the same report prints.
    test::Run ready = test::run_program(dir / "office", "KRV03002", "x");
    EXPECT_EQ(ready.find("PRINTER  ERROR"), nullptr);
    const std::string lpt1 = read_bytes(dir / "office/LPT1");
    EXPECT_FALSE(lpt1.empty());
    EXPECT_EQ(printed_when(lpt1.size()), lpt1);
}

}  // namespace
}  // namespace krv
