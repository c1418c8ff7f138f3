// Reports to a print queue of the print service as well as to LPT1, the printer test asking the
// service about the queue, and korvenda print N. The tests that need a print service run
// against the private cupsd that scripts/cups-test-server starts (as .ci/run does):
// CUPS_SERVER, KORVENDA_TEST_QUEUE (a raw queue) and KORVENDA_TEST_PRINTED (the file it prints
// to). Without them they are skipped, except under CI, where they fail.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "runtime/log.h"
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

std::string output_of(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    ::pclose(pipe);
    return output;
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

// The system log of the test's process, gathered while it lives.
class CapturedLog {
public:
    CapturedLog() {
        set_log_sink([this](LogLevel, const std::string& line) { text += line + "\n"; });
    }
    ~CapturedLog() { set_log_sink({}); }
    std::string text;
};

// CUPS_SERVER for as long as it lives.
class PrintServer {
public:
    explicit PrintServer(const fs::path& socket) {
        if (const char* server = std::getenv("CUPS_SERVER")) saved_ = server;
        ::setenv("CUPS_SERVER", socket.c_str(), 1);
    }
    ~PrintServer() {
        if (saved_)
            ::setenv("CUPS_SERVER", saved_->c_str(), 1);
        else
            ::unsetenv("CUPS_SERVER");
    }

private:
    std::optional<std::string> saved_;
};

// A print server that takes connections and never answers: a socket that listens and nothing more.
class SilentServer {
public:
    explicit SilentServer(const fs::path& path) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(fd_, 16), 0);
    }
    ~SilentServer() { ::close(fd_); }

private:
    int fd_ = -1;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A report the print service does not take is a failed close ("30") that says why, and stays
// in LPT1.
TEST(PrintedReports, AJobThePrintServiceDoesNotTakeFailsTheClose) {
    TempDir dir;
    CapturedLog log;
    PrintServer server(dir / "no-service.sock");
    PrintFile printer(dir / "LPT1", {.queue = {.name = "front-desk"}, .title = "A REPORT", .program = "KRV03002"});
    ASSERT_TRUE(printer.open().ok());
    ASSERT_TRUE(printer.write_after(1, "A REPORT").ok());
    EXPECT_EQ(printer.close(), status::io_error);
    EXPECT_NE(printer.queue_failure().find("cannot be reached"), std::string::npos) << printer.queue_failure();
    EXPECT_NE(log.text.find(" KRV03002: the report \"A REPORT\" is in LPT1 but not on the print queue: "),
              std::string::npos)
        << log.text;
    std::string why;
    EXPECT_EQ(printer_status(dir / "LPT1", {.name = "front-desk"}, why), PRINTER_NOT_READY);
    EXPECT_NE(why.find("no-service.sock cannot be reached"), std::string::npos) << why;
    EXPECT_EQ(printer_status(dir / "LPT1", {}, why), PRINTER_READY);
    EXPECT_EQ(read_bytes(dir / "LPT1"), "A REPORT\n");
}

// A print server that never answers is the printer error within the time limit, saying so; Esc
// does not wait for the limit.
TEST(PrintedReports, APrintServerThatNeverAnswersIsThePrinterErrorWithinTheTimeLimit) {
    TempDir dir;
    make_demo(dir / "office");
    print_three_reports(dir / "office");
    const std::string lpt1 = read_bytes(dir / "office/LPT1");
    SilentServer silent(dir / "silent.sock");
    PrintServer server(dir / "silent.sock");
    CapturedLog log;
    ::unsetenv(PRINT_QUEUE_VARIABLE);
    write_bytes(dir / "office/KORVENDA.CFG", "print-queue = front-desk\nprint-timeout = 1\n");
    auto start = std::chrono::steady_clock::now();
    test::Run waited = test::run_program(dir / "office", "KRV03002", "x");
    EXPECT_LT(seconds_since(start), 5.0);
    const VirtualTerminal::Snapshot* box = waited.find("PRINTER  ERROR");
    ASSERT_NE(box, nullptr) << waited.final_screen;
    EXPECT_EQ(test::text_at(box->screen, 12, 14, 54), "The print service did not answer within 1 s.          ");
    EXPECT_NE(log.text.find("/office KRV03002: the printer is not ready: the print service did not answer within 1 s"),
              std::string::npos)
        << log.text;
    EXPECT_EQ(read_bytes(dir / "office/LPT1"), lpt1);

    write_bytes(dir / "office/KORVENDA.CFG", "print-queue = front-desk\nprint-timeout = 60\n");
    start = std::chrono::steady_clock::now();
    test::Run escaped = test::run_program(dir / "office", "KRV03002", "x{ESC}");
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_EQ(escaped.find("PRINTER  ERROR"), nullptr);
    EXPECT_EQ(escaped.last_program, "KRV03000") << escaped.final_screen;

    // A job to it: the close fails within the limit, the report in LPT1 all the same.
    PrintFile printer(dir / "LPT1", {.queue = {.name = "front-desk", .timeout_seconds = 1}, .title = "A REPORT"});
    ASSERT_TRUE(printer.open().ok());
    ASSERT_TRUE(printer.write_after(1, "A REPORT").ok());
    start = std::chrono::steady_clock::now();
    EXPECT_EQ(printer.close(), status::io_error);
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_NE(printer.queue_failure().find("did not answer within 1 s"), std::string::npos) << printer.queue_failure();
    EXPECT_EQ(read_bytes(dir / "LPT1"), "A REPORT\n");

    write_bytes(dir / "office/KORVENDA.CFG", "print-queue = front-desk\nprint-timeout = 1\n");
    start = std::chrono::steady_clock::now();
    Printed print = korvenda_in(dir / "office", "print 1");
    EXPECT_LT(seconds_since(start), 5.0);
    EXPECT_EQ(print.status, 1);
    EXPECT_EQ(print.output, "korvenda print: the print service did not answer within 1 s\n");
}

// ---- against a real print service ----

class PrintService : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* name :
             {"CUPS_SERVER", "KORVENDA_TEST_QUEUE", "KORVENDA_TEST_PRINTED", "KORVENDA_TEST_TEXT_QUEUE",
              "KORVENDA_TEST_TEXT_PRINTED", "KORVENDA_TEST_PAUSED_QUEUE"}) {
            if (std::getenv(name)) continue;
            if (std::getenv("CI")) FAIL() << "CI runs these tests against scripts/cups-test-server";
            GTEST_SKIP() << "no test print service (scripts/cups-test-server)";
        }
        queue = std::getenv("KORVENDA_TEST_QUEUE");
        printed = std::getenv("KORVENDA_TEST_PRINTED");
        text_queue = std::getenv("KORVENDA_TEST_TEXT_QUEUE");
        text_printed = std::getenv("KORVENDA_TEST_TEXT_PRINTED");
        paused_queue = std::getenv("KORVENDA_TEST_PAUSED_QUEUE");
        // The tests share the queues: one at a time, also when ctest runs them side by side.
        lock_ = ::open((printed.string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        ASSERT_GE(lock_, 0);
        ASSERT_EQ(::flock(lock_, LOCK_EX), 0);
        ::unsetenv(PRINT_QUEUE_VARIABLE);
        make_demo(dir / "office");
        use_queue(queue);
        for (const fs::path& file : {printed, text_printed}) {
            write_bytes(file, "");
            write_bytes(jobs_of(file), "");
        }
    }

    void use_queue(const std::string& name, const std::string& more = "") {
        write_bytes(dir / "office/KORVENDA.CFG", "print-queue = " + name + "\n" + more);
    }

    static fs::path jobs_of(const fs::path& file) { return file.string() + ".jobs"; }

    // What a file of the print service holds once it holds `size` bytes (or after 15 seconds).
    static std::string when_it_holds(const fs::path& file, std::size_t size) {
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
             std::chrono::steady_clock::now() < until && read_bytes(file).size() < size;)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // nothing more comes
        return read_bytes(file);
    }
    std::string printed_when(std::size_t size) { return when_it_holds(printed, size); }

    void TearDown() override {
        if (lock_ >= 0) ::close(lock_);
    }

    std::string queue, text_queue, paused_queue;
    fs::path printed, text_printed;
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

// A queue for a text printer gets each report as a plain text job titled with the report's
// name, and so does korvenda print.
TEST_F(PrintService, AReportGoesToATextQueueAsPlainTextTitledWithItsName) {
    use_queue(text_queue);
    test::run_program(dir / "office", "KRV03002", "x");
    const std::string lpt1 = read_bytes(dir / "office/LPT1");
    EXPECT_EQ(when_it_holds(text_printed, lpt1.size()), lpt1);
    const std::string job = "AGING REPORT\ttext/plain\n";
    EXPECT_EQ(when_it_holds(jobs_of(text_printed), job.size()), job);

    Printed again = korvenda_in(dir / "office", "print 1");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(when_it_holds(jobs_of(text_printed), 2 * job.size()), job + job);
    EXPECT_EQ(read_bytes(dir / "office/LPT1.REPORTS"), "0 AGING REPORT\n");
}

// "print-format = raw": the bytes as a line printer takes them, with CR LF line ends.
TEST_F(PrintService, TheRawFormatSendsTheBytesWithCrLfLineEnds) {
    use_queue(queue, "print-format = raw\n");
    test::run_program(dir / "office", "KRV03002", "x");
    const std::string expected = with_crlf_line_ends(read_bytes(dir / "office/LPT1"));
    ASSERT_NE(expected.find("\r\n"), std::string::npos);
    EXPECT_EQ(printed_when(expected.size()), expected);
    const std::string job = "AGING REPORT\tapplication/vnd.cups-raw\n";
    EXPECT_EQ(when_it_holds(jobs_of(printed), job.size()), job);
}

// A queue that is missing or refuses jobs gets the PRINTER ERROR box saying why, as a printer
// that is not ready does; nothing is printed, not even to LPT1, until it is ready.
TEST_F(PrintService, AMissingOrRefusingQueueShowsThePrinterErrorBoxSayingWhy) {
    use_queue("no-such-queue");
    test::Run missing = test::run_program(dir / "office", "KRV03002", "x{ESC}");
    const VirtualTerminal::Snapshot* box = missing.find("PRINTER  ERROR");
    ASSERT_NE(box, nullptr) << missing.final_screen;
    EXPECT_EQ(test::text_at(box->screen, 12, 14, 40), "The print queue \"no-such-queue\" is not t");
    EXPECT_FALSE(fs::exists(dir / "office/LPT1"));
    Printed none = korvenda_in(dir / "office", "print 1");
    EXPECT_EQ(none.status, 1);

    use_queue(queue);
    ASSERT_EQ(std::system(("cupsreject '" + queue + "'").c_str()), 0);
    test::Run refusing = test::run_program(dir / "office", "KRV03002", "x{ESC}");
    ASSERT_EQ(std::system(("cupsaccept '" + queue + "'").c_str()), 0);
    box = refusing.find("PRINTER  ERROR");
    ASSERT_NE(box, nullptr) << refusing.final_screen;
    EXPECT_NE(box->screen.find("is not accepting jobs."), std::string::npos) << box->screen;
    EXPECT_FALSE(fs::exists(dir / "office/LPT1"));

    // Accepting again, the same report prints.
    test::Run ready = test::run_program(dir / "office", "KRV03002", "x");
    EXPECT_EQ(ready.find("PRINTER  ERROR"), nullptr);
    const std::string lpt1 = read_bytes(dir / "office/LPT1");
    EXPECT_FALSE(lpt1.empty());
    EXPECT_EQ(printed_when(lpt1.size()), lpt1);
}

// A stopped (paused) queue holds the job, as it holds lp's: the report prints to LPT1 and waits
// in the queue; korvenda print says that it waits.
TEST_F(PrintService, APausedQueueHoldsTheJob) {
    use_queue(paused_queue);
    CapturedLog log;
    test::Run run = test::run_program(dir / "office", "KRV03002", "x");
    EXPECT_EQ(run.find("PRINTER  ERROR"), nullptr) << run.final_screen;
    EXPECT_FALSE(read_bytes(dir / "office/LPT1").empty());
    EXPECT_NE(log.text.find("KRV03002: the print queue \"" + paused_queue + "\" is paused; its jobs wait in it"),
              std::string::npos)
        << log.text;
    Printed again = korvenda_in(dir / "office", "print 1");
    EXPECT_EQ(again.status, 0) << again.output;
    EXPECT_NE(again.output.find("is paused; the reports wait in it until it is resumed"), std::string::npos)
        << again.output;
    const std::string held = output_of("lpstat -o '" + paused_queue + "' | wc -l");
    std::system(("cancel -a '" + paused_queue + "'").c_str());
    EXPECT_EQ(held, "2\n");
}

}  // namespace
}  // namespace krv
