// korvenda backup and restore: a restore is the installation file by file; a backup taken while
// a posting run is in progress holds the files as they were before the run or after it, never
// between; a damaged archive is refused and leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "runtime/installation.h"
#include "tests/ar/posting_fixture.h"
#include "tests/support/fixture.h"
#include "tools/commands.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Every file of an installation as a test compares it: the records of each data file (a
// database's bytes may differ where it keeps its own counters), the bytes of the others.
std::vector<std::string> contents_of(const fs::path& dir) {
    std::vector<std::string> contents;
    for (const FileLayout& layout : data_file_layouts()) {
        const fs::path file = dir / std::string(layout.name);
        if (!fs::exists(file)) {
            contents.push_back(std::string(layout.name) + " missing");
            continue;
        }
        contents.push_back(std::string(layout.name));
        for (std::string& line : test::dump(file)) contents.push_back(std::move(line));
    }
    for (const char* other : {"KORVENDA.CFG", "LPT1"})
        contents.push_back(other + std::string(fs::exists(dir / other) ? " " + read_bytes(dir / other) : " missing"));
    return contents;
}

int run_quietly(const std::string& command) { return std::system((command + " >/dev/null").c_str()); }

int backup(const fs::path& dir, const fs::path& archive, const char* options = "") {
    return WEXITSTATUS(
        run_quietly("'" KORVENDA_BINARY "' -C '" + dir.string() + "' backup '" + archive.string() + "' " + options));
}

int restore(const fs::path& archive, const fs::path& dir, std::string* output = nullptr) {
    const std::string command = "'" KORVENDA_BINARY "' restore '" + archive.string() + "' '" + dir.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    int status = ::pclose(pipe);
    if (output) *output = text;
    return WEXITSTATUS(status);
}

TEST(Backup, ARestoreIsTheInstallationFileByFile) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' demo '" + (dir / "office").string() + "'"), 0);
    write_bytes(dir / "office/KORVENDA.CFG", "print-queue = front-desk\n");
    write_bytes(dir / "office/LPT1", "REPORT ONE\n\f");
    ASSERT_EQ(backup(dir / "office", dir / "all.tar", "--with-lpt1"), 0);
    ASSERT_EQ(backup(dir / "office", dir / "no-lpt1.tar"), 0);
    ASSERT_EQ(restore(dir / "all.tar", dir / "copy"), 0);
    EXPECT_EQ(contents_of(dir / "copy"), contents_of(dir / "office"));
    fs::create_directory(dir / "empty");  // an empty directory may be restored into
    ASSERT_EQ(restore(dir / "no-lpt1.tar", dir / "empty"), 0);
    EXPECT_FALSE(fs::exists(dir / "empty/LPT1"));
    EXPECT_EQ(read_bytes(dir / "empty/KORVENDA.CFG"), "print-queue = front-desk\n");
    EXPECT_EQ(test::dump(dir / "empty/PATIENT.DAT"), test::dump(dir / "office/PATIENT.DAT"));
    // The restored installation runs.
    test::Run run = test::run_program(dir / "copy", "KRV03000", "");
    EXPECT_NE(run.final_screen.find("ACCOUNTS RECEIVABLE"), std::string::npos) << run.final_screen;
    // Any tar reads it, and the manifest's checksums are those of the files.
    ASSERT_EQ(run_quietly("mkdir '" + (dir / "by-tar").string() + "' && tar -xf '" + (dir / "all.tar").string() +
                          "' -C '" + (dir / "by-tar").string() + "'"),
              0);
    const std::string manifest = read_bytes(dir / "by-tar/MANIFEST");
    EXPECT_TRUE(manifest.starts_with("KORVENDA BACKUP 1\nfile PATIENT.DAT ")) << manifest;
    EXPECT_NE(manifest.find(" 3 " + sha256_hex(read_bytes(dir / "office/STATIC.DAT")) + "\n"), std::string::npos)
        << manifest;
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(sha256_hex(std::string(1000, 'a')).substr(0, 16), "41edece42d63e8d9");
}

// The posting run holds the directory's lock as korvenda does, from before its first change
// to after its last; a backup started at any moment around it waits for it, or comes first
// (and the run, finding the directory busy, is not started).
// Waits until the posting run started in dir has the files alone or has posted (a few seconds
// at most): a run that has only started may still find the backup's lock first.
bool run_is_inside_or_done(const TempDir& dir) {
    for (int tries = 0; tries < 5000; ++tries) {
        for (const RunningProgram& p : programs_running(dir.path()))
            if (p.program == "KRV03009" && p.use == Use::alone && !p.waiting) return true;
        if (test::read_bytes(dir / "ARTRANS.DAT") == transaction_placeholder()) return true;
        ::usleep(1000);
    }
    return false;
}

TEST(Backup, ABackupDuringAPostingRunHoldsTheFilesBeforeOrAfterTheRun) {
    using namespace test::posting_fixture;
    TempDir original;
    make_two_accounts(original);
    const std::vector<std::string> before = contents_of(original.path());
    std::vector<std::string> after;
    {
        TempDir posted;
        fs::copy(original.path(), posted.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        ASSERT_EQ(run_posting(posted).return_code, 0);
        after = contents_of(posted.path());
    }
    ASSERT_NE(before, after);

    int saw_before = 0, saw_after = 0;
    for (int delay_ms : {0, 1, 3, 10, 30, 60, 100}) {
        TempDir dir;
        fs::copy(original.path(), dir.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t poster = ::fork();
        if (poster == 0) {
            ::close(ready[0]);
            ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
            // The run takes the installation alone itself; the backup waits for it, or the run
            // waits for the backup.
            ssize_t told = ::write(ready[1], "L", 1);
            test::Run run = run_posting(dir);
            ::usleep(50 * 1000);
            ::_exit(told == 1 && run.return_code == 0 ? 0 : 1);
        }
        ::close(ready[1]);
        if (delay_ms >= 30) {  // the run has the files before the backup starts
            char c;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
            ASSERT_TRUE(run_is_inside_or_done(dir));
        }
        const fs::path archive = dir.path().parent_path() / (dir.path().filename().string() + ".tar");
        EXPECT_EQ(backup(dir.path(), archive, "--with-lpt1"), 0);
        int status = 0;
        ::waitpid(poster, &status, 0);
        ::close(ready[0]);
        ASSERT_TRUE(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)) << status;
        const fs::path restored = dir.path().string() + "-restored";
        ASSERT_EQ(restore(archive, restored), 0);
        const std::vector<std::string> copy = contents_of(restored);
        fs::remove_all(restored);
        fs::remove(archive);
        EXPECT_TRUE(copy == before || copy == after) << "delay " << delay_ms;
        if (copy == before) ++saw_before;
        if (copy == after) ++saw_after;
        if (WEXITSTATUS(status) == 0 && delay_ms >= 30) {
            EXPECT_EQ(copy, after) << "the backup waited for the run";
        }
    }
    EXPECT_GT(saw_after, 0);
}

// A backup killed at any moment leaves the archive it was to replace as it was: the new one
// takes its place only when complete.
TEST(Backup, ABackupKilledAtAnyMomentLeavesTheOldArchive) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' demo '" + (dir / "office").string() + "'"), 0);
    ASSERT_EQ(backup(dir / "office", dir / "nightly.tar"), 0);
    const std::string old_archive = read_bytes(dir / "nightly.tar");
    test::run_program(dir / "office", "KRV03002", "x");  // LPT1 and its index now differ
    int replaced = 0;
    for (long delay_us : {0L, 2000L, 5000L, 10000L, 20000L, 40000L, 80000L, 400000L}) {
        pid_t child = ::fork();
        if (child == 0) {
            ::execl(KORVENDA_BINARY, "korvenda", "-C", (dir / "office").c_str(), "backup",
                    (dir / "nightly.tar").c_str(), "--with-lpt1", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::usleep(static_cast<useconds_t>(delay_us));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        const std::string now = read_bytes(dir / "nightly.tar");
        if (now == old_archive) continue;
        ++replaced;
        fs::remove_all(dir / "check");
        EXPECT_EQ(restore(dir / "nightly.tar", dir / "check"), 0) << "killed after " << delay_us << " us";
        EXPECT_TRUE(fs::exists(dir / "check/LPT1"));
    }
    EXPECT_LT(replaced, 8) << "no kill came during a backup";
}

// Damage of every kind is refused, with a message, and leaves nothing where the installation
// would have gone.
TEST(Backup, ADamagedArchiveIsRefusedAndLeavesNothing) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' demo '" + (dir / "office").string() + "'"), 0);
    ASSERT_EQ(backup(dir / "office", dir / "good.tar"), 0);
    const std::string good = read_bytes(dir / "good.tar");
    const std::size_t first_file_at = 512 + 1024;  // MANIFEST is under 1024 bytes
    ASSERT_LT(good.find("end "), first_file_at);

    auto with_byte = [&](std::size_t at, char c) {
        std::string bytes = good;
        bytes[at] = c;
        return bytes;
    };
    // A member renamed with a valid header checksum: a path outside the installation.
    auto renamed = [&](const std::string& name) {
        std::string bytes = good;
        std::string header = bytes.substr(first_file_at, 512);
        std::fill(header.begin(), header.begin() + 100, '\0');
        std::copy(name.begin(), name.end(), header.begin());
        unsigned sum = 0;
        for (std::size_t i = 0; i < 512; ++i)
            sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
        char field[8];
        std::snprintf(field, sizeof field, "%06o", sum);
        std::copy(field, field + 7, header.begin() + 148);
        bytes.replace(first_file_at, 512, header);
        return bytes;
    };
    struct Case {
        const char* what;
        std::string bytes;
        const char* says;
    };
    const Case cases[] = {
        {"a byte of a data file changed", with_byte(first_file_at + 512 + 4000, 'X'), "does not match its checksum"},
        {"a tar header changed", with_byte(first_file_at + 3, 'Q'), "tar header"},
        {"a record count of the manifest changed", with_byte(good.find("file STATIC.DAT 360 3") + 20, '4'),
         "STATIC.DAT holds 3 records where its manifest says 4"},
        {"cut in the middle", good.substr(0, good.size() / 2), "ends in the middle"},
        {"the end marker cut off", good.substr(0, good.size() - 1024), "end"},
        {"a member named ../PATIENT.DAT", renamed("../PATIENT.DAT"), "not the file its manifest lists"},
        {"not a tar", std::string(4096, 'x'), "tar header"},
        {"empty", "", "ends in the middle of a header"},
    };
    for (const Case& c : cases) {
        write_bytes(dir / "bad.tar", c.bytes);
        std::string output;
        EXPECT_EQ(restore(dir / "bad.tar", dir / "copy", &output), 1) << c.what;
        EXPECT_NE(output.find(c.says), std::string::npos) << c.what << ": " << output;
        EXPECT_NE(output.find("nothing was restored"), std::string::npos) << c.what << ": " << output;
        EXPECT_FALSE(fs::exists(dir / "copy")) << c.what;
        EXPECT_FALSE(fs::exists(dir.path().parent_path() / "PATIENT.DAT")) << c.what;
    }
    for (const fs::directory_entry& e : fs::directory_iterator(dir.path()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".")) << "left behind: " << e.path();

    // A restore never writes into an installation that is there.
    std::string output;
    EXPECT_EQ(restore(dir / "good.tar", dir / "office", &output), 1);
    EXPECT_NE(output.find("already exists"), std::string::npos) << output;
}

}  // namespace
}  // namespace krv
