// The system log: a run that ends on a file error, backups and restores (done, waited,
// failed), and settings that KORVENDA.CFG does not know. Printer failures: print_queue_test.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/log.h"
#include "runtime/settings.h"
#include "tests/support/fixture.h"
#include "tools/commands.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_bytes;

// The system log of the test's process, gathered while it lives, with each line's level.
class CapturedLog {
public:
    CapturedLog() {
        set_log_sink([this](LogLevel level, const std::string& line) {
            text += (level == LogLevel::error ? "E " : level == LogLevel::warning ? "W " : "I ") + line + "\n";
        });
    }
    // Takes the sink away before text is destroyed; a later log line would otherwise be appended
    // to a dead string.
    ~CapturedLog() { set_log_sink({}); }
    std::string text;
};

// The log names directories by their resolved path, so links in the temporary path must be
// resolved here too. canonical throws if the directory is missing, so call this only once it has
// been made.
std::string shown(const fs::path& dir) { return fs::canonical(dir).string(); }

TEST(SystemLog, ARunThatEndsOnAFileErrorNamesTheInstallationTheProgramAndTheStatus) {
    TempDir dir;
    test::init_dir(dir.path());
    test::remove_file(dir / "ARBILL.DAT");
    // Starts after the set-up, so the exact comparison below sees the lines of the run alone.
    // Status 35 is the COBOL file status for opening a file that is not there.
    CapturedLog log;
    test::run_program(dir.path(), "KRV03002", "xxxx");
    EXPECT_EQ(log.text, "E " + shown(dir.path()) + " KRV03002: the run ends on a file error: ARBILL.DAT status 35\n");
}

TEST(SystemLog, BackupsAndRestoresSayThatTheyWaitedAreDoneOrFailed) {
    TempDir dir;
    test::init_dir(dir / "office");
    const std::string office = shown(dir / "office");
    std::ostringstream out, err;
    {
        CapturedLog log;
        // A program of the suite holds the directory for a moment: the backup waits for it.
        const int lock = ::open((dir / "office/KORVENDA.LCK").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0660);
        // An flock belongs to the open file, not to the process, so the backup has to wait even
        // though it runs in this same process.
        ASSERT_EQ(::flock(lock, LOCK_EX), 0);
        // The backup blocks the main thread, so another thread must let go. Closing the only
        // descriptor releases the lock after 200 ms.
        std::thread program([lock] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            ::close(lock);
        });
        EXPECT_EQ(backup_installation(dir / "office", dir / "night.tar", false, out, err), 0) << err.str();
        // A thread that is still joinable when it is destroyed ends the whole process.
        program.join();
        EXPECT_TRUE(log.text.starts_with("I " + office + " backup: waiting for the other programs")) << log.text;
        // Leaves out the first 17 characters of the printed message; the rest, line feed included,
        // must be the last thing in the log.
        EXPECT_TRUE(log.text.ends_with("\nI " + office + " backup: " + out.str().substr(17))) << log.text;
    }
    {
        CapturedLog log;
        // Drops the backup's message, so that out holds only what the restore prints.
        out.str("");
        EXPECT_EQ(restore_installation(dir / "night.tar", dir / "copy", out, err), 0);
        EXPECT_NE(log.text.find("I " + shown(dir / "copy") + " restore: "), std::string::npos) << log.text;
        EXPECT_NE(log.text.find("files checked against the manifest"), std::string::npos) << log.text;
    }
    {
        CapturedLog log;
        write_bytes(dir / "broken.tar", "not an archive");
        EXPECT_EQ(restore_installation(dir / "broken.tar", dir / "other", out, err), 1);
        EXPECT_NE(log.text.find("E "), std::string::npos) << log.text;
        // Matches just the end of the directory name, because shown() would throw if the failed
        // restore had left no such directory.
        EXPECT_NE(log.text.find("/other restore: " + (dir / "broken.tar").string() + " is damaged"), std::string::npos)
            << log.text;
    }
}

TEST(SystemLog, ASettingThatIsNoneOfTheSuitesIsAWarningOnStandardErrorAndInTheLog) {
    TempDir dir;
    write_bytes(dir / "KORVENDA.CFG",
                "# settings\nprint-qeue = front-desk\npaper = legal\nprint-queue = front-desk\nprint-timeout = 0\n"
                "just words\n");
    CapturedLog log;
    std::ostringstream err;
    warn_about_settings(dir.path(), "KRV01000", err);
    EXPECT_EQ(err.str(),
              "korvenda: warning: KORVENDA.CFG line 2: \"print-qeue\" is no setting of the suite; it is ignored\n"
              "korvenda: warning: KORVENDA.CFG line 3: paper is a4 or letter, not \"legal\"; it is ignored\n"
              "korvenda: warning: KORVENDA.CFG line 5: print-timeout is a number of seconds from 1 to 600, not \"0\"; "
              "it is ignored\n"
              "korvenda: warning: KORVENDA.CFG line 6: \"just words\" is not \"name = value\"; it is ignored\n");
    // The log names the installation and the program where standard error has "korvenda:
    // warning:"; the rest of the sentence is the same.
    EXPECT_NE(
        log.text.find("W " + shown(dir.path()) +
                      " KRV01000: KORVENDA.CFG line 2: \"print-qeue\" is no setting of the suite; it is ignored\n"),
        std::string::npos)
        << log.text;
    // One line for each of the four bad settings, and none for the good one.
    EXPECT_EQ(std::count(log.text.begin(), log.text.end(), '\n'), 4);
}

}  // namespace
}  // namespace krv
