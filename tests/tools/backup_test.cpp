// korvenda backup and restore: a restore is the installation file by file; a backup taken while
// a posting run is in progress holds the files as they were before the run or after it, never
// between; a damaged archive is refused and leaves nothing behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "data/files.h"
#include "runtime/fault_point.h"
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
        if (!test::file_exists(file)) {
            contents.push_back(std::string(layout.name) + " missing");
            continue;
        }
        contents.push_back(std::string(layout.name));
        for (std::string& line : test::dump(file)) contents.push_back(std::move(line));
    }
    for (const char* other : {"KORVENDA.CFG", "LPT1"})
        contents.push_back(other + std::string(fs::exists(dir / other) ? " " + read_bytes(dir / other) : " missing"));
    // The settings say where the data files are (a database's line), not what they hold.
    std::string& settings = contents[contents.size() - 2];
    if (const std::size_t at = settings.find("database = "); at != std::string::npos)
        settings.erase(at, settings.find('\n', at) + 1 - at);
    return contents;
}

int run_quietly(const std::string& command) { return std::system((command + " >/dev/null").c_str()); }

int backup(const fs::path& dir, const fs::path& archive, const char* options = "") {
    return WEXITSTATUS(
        run_quietly("'" KORVENDA_BINARY "' -C '" + dir.string() + "' backup '" + archive.string() + "' " + options));
}

// What a shell command writes to its standard output, and its exit status.
std::string output_of(const std::string& command, int& status) {
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string text;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, n);
    status = WEXITSTATUS(::pclose(pipe));
    return text;
}

int restore(const fs::path& archive, const fs::path& dir, std::string* output = nullptr) {
    int status = -1;
    std::string text = output_of("'" KORVENDA_BINARY "' restore '" + archive.string() + "' '" + dir.string() + "' 2>&1",
                                 status);
    if (output) *output = text;
    return status;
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
// A backup named .tar.gz, .tgz, .tar.xz or .tar.zst is compressed so; a restore reads each whole
// (by what it holds, whatever its name), and refuses one whose compressed bytes are damaged.
TEST(Backup, ACompressedBackupIsRestoredWhole) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' demo '" + (dir / "office").string() + "'"), 0);
    write_bytes(dir / "office/LPT1", "REPORT ONE\n\f");
    struct Case {
        const char* name;
        std::string magic;
    };
    for (const Case& c : {Case{"night.tar.gz", "\x1f\x8b"}, Case{"night.tgz", "\x1f\x8b"},
                          Case{"night.tar.xz", "\xfd"
                                               "7zXZ"},
                          Case{"night.tar.zst", "\x28\xb5\x2f\xfd"}, Case{"night.tar", "MANIFEST"}}) {
        ASSERT_EQ(backup(dir / "office", dir / c.name, "--with-lpt1"), 0) << c.name;
        const std::string bytes = read_bytes(dir / c.name);
        EXPECT_TRUE(bytes.starts_with(c.magic)) << c.name;
        const fs::path copy = dir / (std::string("copy-") + c.name);
        ASSERT_EQ(restore(dir / c.name, copy), 0) << c.name;
        EXPECT_EQ(contents_of(copy), contents_of(dir / "office")) << c.name;
        fs::copy_file(dir / c.name, dir / "renamed.bak", fs::copy_options::overwrite_existing);
        EXPECT_EQ(restore(dir / "renamed.bak", dir / (std::string("renamed-") + c.name)), 0) << c.name;
    }
    EXPECT_LT(fs::file_size(dir / "night.tar.gz") * 4, fs::file_size(dir / "night.tar"));

    std::string damaged = read_bytes(dir / "night.tar.gz");
    damaged[damaged.size() / 2] = static_cast<char>(damaged[damaged.size() / 2] ^ 0x55);
    write_bytes(dir / "damaged.tar.gz", damaged);
    EXPECT_EQ(restore(dir / "damaged.tar.gz", dir / "from-damaged"), 1);
    EXPECT_FALSE(fs::exists(dir / "from-damaged"));
}

TEST(Backup, ABackupDuringAPostingRunHoldsTheFilesBeforeOrAfterTheRun) {
    using namespace test::posting_fixture;
    TempDir original;
    make_two_accounts(original);
    const std::vector<std::string> before = contents_of(original.path());
    std::vector<std::string> after;
    {
        TempDir posted;
        test::copy_installation(original, posted);
        ASSERT_EQ(run_posting(posted).return_code, 0);
        after = contents_of(posted.path());
    }
    ASSERT_NE(before, after);

    int saw_before = 0, saw_after = 0;
    for (int delay_ms : {0, 1, 3, 10, 30, 60, 100}) {
        TempDir dir;
        test::copy_installation(original, dir);
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t poster = ::fork();
        if (poster == 0) {
            ::close(ready[0]);
            ::usleep(static_cast<useconds_t>(delay_ms) * 1000);
            // The run takes the installation alone itself; the backup waits for it, or the run
            // waits for the backup. The run's first change is made with the files held alone:
            // the parent is told then.
            ssize_t told = 0;
            fault::watch([&](const fault::Event&) {
                if (told == 0) told = ::write(ready[1], "L", 1);
            });
            test::Run run = run_posting(dir);
            fault::clear();
            ::usleep(50 * 1000);
            ::_exit(run.return_code != 0 ? run.return_code : told == 1 ? 0 : 1);
        }
        ::close(ready[1]);
        if (delay_ms >= 30) {  // the run has the files before the backup starts
            char c;
            ASSERT_EQ(::read(ready[0], &c, 1), 1);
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

// A backup replaces only a regular file: a named pipe, a device or a symbolic link where the
// archive should go is refused and left as it is. "-" writes the archive to standard output.
TEST(Backup, ReplacesOnlyARegularFileAndWritesToStandardOutputForADash) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' demo '" + (dir / "office").string() + "'"), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0660), 0);
    write_bytes(dir / "private", "ROOT ONLY");
    fs::create_symlink(dir / "private", dir / "link.tar");
    for (const fs::path& archive : {dir / "pipe", dir / "link.tar", fs::path("/dev/null")})
        EXPECT_EQ(backup(dir / "office", archive), 1) << archive;
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_EQ(read_bytes(dir / "private"), "ROOT ONLY");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));

    const std::string command = "'" KORVENDA_BINARY "' -C '" + (dir / "office").string() + "' backup - > '" +
                                (dir / "piped.tar").string() + "' 2>/dev/null";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    ASSERT_EQ(restore(dir / "piped.tar", dir / "copy"), 0);
    EXPECT_EQ(contents_of(dir / "copy"), contents_of(dir / "office"));
    EXPECT_EQ(
        WEXITSTATUS(std::system(
            ("'" KORVENDA_BINARY "' -C '" + (dir / "office").string() + "' backup - 2>/dev/null > /dev/full").c_str())),
        1);
}

// The printed reports and the settings go into the archive only as regular files: a symbolic
// link planted at LPT1 by another member of the office group (a second user id) is named and
// left out, and what it names is not copied.
TEST(Backup, ASymbolicLinkAtLpt1IsLeftOutOfTheArchive) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' demo '" + (dir / "office").string() + "'"), 0);
    write_bytes(dir / "private", "ROOT ONLY SECRET");
    fs::remove(dir / "office/LPT1");
    fs::create_symlink(dir / "private", dir / "office/LPT1");
    ASSERT_EQ(::lchown((dir / "office/LPT1").c_str(), 4242, 4242), 0);
    int status = -1;
    const std::string text = output_of("'" KORVENDA_BINARY "' -C '" + (dir / "office").string() + "' backup '" +
                                           (dir / "nightly.tar").string() + "' --with-lpt1 2>&1",
                                       status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(text.find("LPT1 is a symbolic link; it is left out of the archive"), std::string::npos) << text;
    EXPECT_EQ(read_bytes(dir / "nightly.tar").find("ROOT ONLY SECRET"), std::string::npos);
}

// A file size limit (ulimit -f) met while copying says so, as a full disk would, and writes no
// archive.
TEST(Backup, AFileSizeLimitIsNamedAndWritesNoArchive) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' demo '" + (dir / "office").string() + "'"), 0);
    int status = -1;
    const std::string text = output_of("ulimit -f 100; '" KORVENDA_BINARY "' -C '" + (dir / "office").string() +
                                           "' backup '" + (dir / "nightly.tar").string() + "' 2>&1",
                                       status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(text.find("File too large; no archive was written"), std::string::npos) << text;
    EXPECT_FALSE(fs::exists(dir / "nightly.tar"));
}

// The work directory of a backup or restore that was killed holds a copy of the office's data:
// the next backup or restore beside it removes it, but not one that another backup holds, one
// just made, or a directory of another name.
TEST(Backup, WorkDirectoriesOfKilledBackupsAndRestoresAreRemovedByTheNext) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' init '" + (dir / "office").string() + "'"), 0);
    const auto hour_ago = fs::file_time_type::clock::now() - std::chrono::hours(1);
    auto plant = [&](const char* name, bool old) {
        fs::create_directories(dir / name);
        write_bytes(dir / name / "PATIENT.DAT", "a copy of the patients");
        if (old) fs::last_write_time(dir / name, hour_ago);
    };
    plant(".nightly.tar.work-a1B2c3", true);  // a killed backup's
    plant(".copy.work-Zz9yX8", true);         // a killed restore's
    plant(".other.tar.work-q1w2e3", true);    // one another backup holds
    plant(".young.tar.work-r4t5y6", false);   // one just made
    plant(".notes.work-old", true);           // no work directory
    const int held = ::open((dir / ".other.tar.work-q1w2e3").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    ASSERT_EQ(backup(dir / "office", dir / "nightly.tar"), 0);
    EXPECT_FALSE(fs::exists(dir / ".nightly.tar.work-a1B2c3"));
    EXPECT_FALSE(fs::exists(dir / ".copy.work-Zz9yX8"));
    EXPECT_TRUE(fs::exists(dir / ".other.tar.work-q1w2e3"));
    EXPECT_TRUE(fs::exists(dir / ".young.tar.work-r4t5y6"));
    EXPECT_TRUE(fs::exists(dir / ".notes.work-old"));

    plant(".copy.work-Zz9yX8", true);
    ::close(held);
    ASSERT_EQ(restore(dir / "nightly.tar", dir / "copy"), 0);
    EXPECT_FALSE(fs::exists(dir / ".copy.work-Zz9yX8"));
    EXPECT_FALSE(fs::exists(dir / ".other.tar.work-q1w2e3"));
    EXPECT_TRUE(fs::exists(dir / ".notes.work-old"));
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
        {"cut in the middle", good.substr(0, good.size() / 2), "cannot be read whole (Truncated tar archive)"},
        {"a member named ../PATIENT.DAT", renamed("../PATIENT.DAT"), "not the file its manifest lists"},
        {"not a tar", std::string(4096, 'x'), "it is not a tar archive"},
        {"empty", "", "it is not a tar archive"},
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

    // Without its end marker an archive still holds every member, each checked against the
    // manifest: it is restored whole, as tar unpacks it.
    write_bytes(dir / "bad.tar", good.substr(0, good.size() - 1024));
    ASSERT_EQ(restore(dir / "bad.tar", dir / "copy"), 0);
    EXPECT_EQ(contents_of(dir / "copy"), contents_of(dir / "office"));

    // A restore never writes into an installation that is there.
    std::string output;
    EXPECT_EQ(restore(dir / "good.tar", dir / "office", &output), 1);
    EXPECT_NE(output.find("already exists"), std::string::npos) << output;
}

}  // namespace
}  // namespace krv
