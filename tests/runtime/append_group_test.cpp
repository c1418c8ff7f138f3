// The append group: several sequential files appended to as one change, and the journal that a
// stopped change leaves taken back.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/append_group.h"
#include "tests/support/fault.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Each record is ten copies of one letter, the record length the files here are built with, so
// records('a', 3) is 30 bytes.
std::string records(char c, int count) { return std::string(static_cast<std::size_t>(10 * count), c); }

void change_a_and_b(const TempDir& dir) {
    SequentialFile a(dir / "BILLINS.DAT", 10), b(dir / "FORMPRNT.DAT", 10);
    append_group({{&a, records('A', 2)}, {&b, records('B', 1)}});
}

// A change of BILLINS.DAT (30 bytes) and FORMPRNT.DAT (10 bytes) stopped after both appends, before the
// journal's delete.
void stopped_after_the_appends(const TempDir& dir) {
    write_bytes(dir / "BILLINS.DAT", records('a', 3));
    write_bytes(dir / "FORMPRNT.DAT", records('b', 1));
    std::vector<fault::Event> events;
    {
        TempDir counted;
        write_bytes(counted / "BILLINS.DAT", records('a', 3));
        write_bytes(counted / "FORMPRNT.DAT", records('b', 1));
        fault::count();
        change_a_and_b(counted);
        events = fault::events();
        fault::clear();
    }
    std::int64_t journal_delete = test::find_operation(events, fault::Operation::delete_file, APPEND_JOURNAL);
    ASSERT_GT(journal_delete, 0);
    pid_t child = ::fork();
    if (child == 0) {
        fault::stop_at(journal_delete);
        change_a_and_b(dir);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(std::filesystem::exists(dir / APPEND_JOURNAL));
    ASSERT_EQ(read_bytes(dir / "BILLINS.DAT"), records('a', 3) + records('A', 2));
    ASSERT_EQ(read_bytes(dir / "FORMPRNT.DAT"), records('b', 1) + records('B', 1));
}

TEST(AppendGroup, EveryFileGetsItsRecordsAndNoJournalStays) {
    TempDir dir;
    write_bytes(dir / "BILLINS.DAT", records('a', 1));
    write_bytes(dir / "FORMPRNT.DAT", "");
    SequentialFile a(dir / "BILLINS.DAT", 10), b(dir / "FORMPRNT.DAT", 10), c(dir / "ARTRANS.DAT", 10);
    EXPECT_FALSE(append_group({{&a, records('A', 2)}, {&c, ""}, {&b, records('B', 1)}}).failed());
    EXPECT_EQ(read_bytes(dir / "BILLINS.DAT"), records('a', 1) + records('A', 2));
    EXPECT_EQ(read_bytes(dir / "FORMPRNT.DAT"), records('B', 1));
    EXPECT_FALSE(std::filesystem::exists(dir / APPEND_JOURNAL));
    EXPECT_FALSE(std::filesystem::exists(dir / "ARTRANS.DAT"));

    // a file that is missing: "35", and the other file is taken back
    FileFailure failure = append_group({{&a, records('X', 1)}, {&c, records('Y', 1)}});
    EXPECT_EQ(failure.file, "ARTRANS.DAT");
    EXPECT_EQ(failure.status, status::missing_file);
    EXPECT_EQ(read_bytes(dir / "BILLINS.DAT"), records('a', 1) + records('A', 2));
    EXPECT_FALSE(std::filesystem::exists(dir / APPEND_JOURNAL));
}

TEST(AppendGroup, ALeftJournalCutsBackOnlyTheFilesThatGrew) {
    TempDir dir;
    stopped_after_the_appends(dir);
    // FORMPRNT.DAT was replaced since by something shorter than its recorded size: left as it is
    write_bytes(dir / "FORMPRNT.DAT", "");
    EXPECT_FALSE(recover_appends(dir.path()).failed());
    EXPECT_EQ(read_bytes(dir / "BILLINS.DAT"), records('a', 3));
    EXPECT_EQ(read_bytes(dir / "FORMPRNT.DAT"), "");
    EXPECT_FALSE(std::filesystem::exists(dir / APPEND_JOURNAL));
    EXPECT_FALSE(recover_appends(dir.path()).failed()) << "nothing to do";
}

std::string journal_naming(std::string_view name, std::uintmax_t size, std::uintmax_t block) {
    auto digits = [](std::uintmax_t n) {
        std::string d = std::to_string(n);
        return std::string(12 - d.size(), '0') + d;
    };
    std::string record = digits(size) + digits(block) + std::string(name);
    record.resize(80, ' ');
    return record;
}

// A journal may name only the files of a change, in its own directory: any other name (a path
// out of it, another file of the installation) is damage, and nothing is cut.
TEST(AppendGroup, AJournalNamingAnyOtherFileIsDamagedAndKept) {
    for (const char* name : {"../BILLINS.DAT", "PATIENT.DAT", "billins.dat"}) {
        SCOPED_TRACE(name);
        TempDir dir;
        write_bytes(dir / "PATIENT.DAT", records('p', 5));
        write_bytes(dir / APPEND_JOURNAL, journal_naming(name, 0, 1000));
        FileFailure failure = recover_appends(dir.path());
        EXPECT_EQ(failure.file, APPEND_JOURNAL);
        EXPECT_EQ(failure.status, status::damaged);
        EXPECT_TRUE(std::filesystem::exists(dir / APPEND_JOURNAL));
        EXPECT_EQ(read_bytes(dir / "PATIENT.DAT"), records('p', 5));
    }
}

// Another member of the office group (a second user id) plants symbolic links in the
// installation: at a file the journal names, at the journal, at the lock. Nothing is cut,
// read or created through any of them, and the failure names the file.
TEST(AppendGroup, NoFileIsCutReadOrMadeThroughASymbolicLink) {
    namespace fs = std::filesystem;
    constexpr uid_t OTHER = 4242;
    TempDir dir, outside;
    const std::string secret = records('s', 7);
    write_bytes(outside / "secret", secret);
    auto plant = [&](const fs::path& link, const fs::path& target) {
        fs::create_symlink(target, link);
        ASSERT_EQ(::lchown(link.c_str(), OTHER, OTHER), 0);
    };

    plant(dir / "BILLINS.DAT", outside / "secret");
    write_bytes(dir / APPEND_JOURNAL, journal_naming("BILLINS.DAT", 0, 1000));
    FileFailure failure = recover_appends(dir.path());
    EXPECT_EQ(failure.file, "BILLINS.DAT");
    EXPECT_EQ(read_bytes(outside / "secret"), secret);
    EXPECT_TRUE(fs::exists(dir / APPEND_JOURNAL)) << "kept for a start after the link is gone";

    fs::remove(dir / APPEND_JOURNAL);
    fs::remove(dir / "BILLINS.DAT");
    write_bytes(dir / "BILLINS.DAT", records('b', 2));
    write_bytes(outside / "journal", journal_naming("BILLINS.DAT", 0, 1000));
    plant(dir / APPEND_JOURNAL, outside / "journal");
    failure = recover_appends(dir.path());
    EXPECT_EQ(failure.file, APPEND_JOURNAL);
    EXPECT_EQ(read_bytes(dir / "BILLINS.DAT"), records('b', 2));

    fs::remove(dir / APPEND_JOURNAL);
    fs::remove(dir / "APPEND.LCK");
    plant(dir / "APPEND.LCK", outside / "made");
    SequentialFile billins(dir / "BILLINS.DAT", 10);
    failure = append_group({{&billins, records('B', 1)}});
    EXPECT_EQ(failure.file, "APPEND.LCK");
    EXPECT_FALSE(fs::exists(outside / "made"));
    EXPECT_EQ(read_bytes(dir / "BILLINS.DAT"), records('b', 2));
}

}  // namespace
}  // namespace krv
