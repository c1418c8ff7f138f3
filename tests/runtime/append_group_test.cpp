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

// Run both in a trial directory and in the one under test; operation numbers counted in the first
// fit the second only if both start from the same files.
void change_a_and_b(const TempDir& dir) {
    SequentialFile a(dir / "A.DAT", 10), b(dir / "B.DAT", 10);
    append_group({{&a, records('A', 2)}, {&b, records('B', 1)}});
}

// A change of A.DAT (30 bytes) and B.DAT (10 bytes) stopped after both appends, before the
// journal's delete.
void stopped_after_the_appends(const TempDir& dir) {
    write_bytes(dir / "A.DAT", records('a', 3));
    write_bytes(dir / "B.DAT", records('b', 1));
    // Declared outside the block because the list must outlive the trial directory it was counted
    // in.
    std::vector<fault::Event> events;
    {
        TempDir counted;
        write_bytes(counted / "A.DAT", records('a', 3));
        write_bytes(counted / "B.DAT", records('b', 1));
        fault::count();
        change_a_and_b(counted);
        events = fault::events();
        fault::clear();
    }
    // The number of the journal's delete in the trial run, which stop_at takes as it stands.
    std::int64_t journal_delete = test::find_operation(events, fault::Operation::delete_file, APPEND_JOURNAL);
    ASSERT_GT(journal_delete, 0);
    pid_t child = ::fork();
    // The stop kills its process, so the change runs in a child; _exit keeps a child that was not
    // stopped from going on with the parent's tests.
    if (child == 0) {
        fault::stop_at(journal_delete);
        change_a_and_b(dir);
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // The journal still present beside two grown files shows the stop fell between the last append
    // and the delete.
    ASSERT_TRUE(std::filesystem::exists(dir / APPEND_JOURNAL));
    ASSERT_EQ(read_bytes(dir / "A.DAT"), records('a', 3) + records('A', 2));
    ASSERT_EQ(read_bytes(dir / "B.DAT"), records('b', 1) + records('B', 1));
}

TEST(AppendGroup, EveryFileGetsItsRecordsAndNoJournalStays) {
    TempDir dir;
    write_bytes(dir / "A.DAT", records('a', 1));
    write_bytes(dir / "B.DAT", "");
    SequentialFile a(dir / "A.DAT", 10), b(dir / "B.DAT", 10), c(dir / "C.DAT", 10);
    // C.DAT does not exist, yet with no bytes to append it is neither a failure nor created.
    EXPECT_FALSE(append_group({{&a, records('A', 2)}, {&c, ""}, {&b, records('B', 1)}}).failed());
    EXPECT_EQ(read_bytes(dir / "A.DAT"), records('a', 1) + records('A', 2));
    EXPECT_EQ(read_bytes(dir / "B.DAT"), records('B', 1));
    EXPECT_FALSE(std::filesystem::exists(dir / APPEND_JOURNAL));
    EXPECT_FALSE(std::filesystem::exists(dir / "C.DAT"));

    // a file that is missing: "35", and the other file is taken back
    FileFailure failure = append_group({{&a, records('X', 1)}, {&c, records('Y', 1)}});
    EXPECT_EQ(failure.file, "C.DAT");
    EXPECT_EQ(failure.status, status::missing_file);
    // Still 30 bytes, the length after the first change: only the failed group's own record is
    // undone.
    EXPECT_EQ(read_bytes(dir / "A.DAT"), records('a', 1) + records('A', 2));
    EXPECT_FALSE(std::filesystem::exists(dir / APPEND_JOURNAL));
}

TEST(AppendGroup, ALeftJournalCutsBackOnlyTheFilesThatGrew) {
    TempDir dir;
    stopped_after_the_appends(dir);
    // B.DAT was replaced since by something shorter than its recorded size: left as it is
    write_bytes(dir / "B.DAT", "");
    // A.DAT is 50 bytes against a recorded 30 and is cut back. B.DAT is 0 against a recorded 10
    // and must not be stretched to fit.
    EXPECT_FALSE(recover_appends(dir.path()).failed());
    EXPECT_EQ(read_bytes(dir / "A.DAT"), records('a', 3));
    EXPECT_EQ(read_bytes(dir / "B.DAT"), "");
    EXPECT_FALSE(std::filesystem::exists(dir / APPEND_JOURNAL));
    // The first call removed the journal, so recovery can be repeated without harm.
    EXPECT_FALSE(recover_appends(dir.path()).failed()) << "nothing to do";
}

TEST(AppendGroup, AJournalNamingAFileOutsideItsDirectoryIsDamagedAndKept) {
    TempDir dir;
    // Twelve digits, then a name that climbs out of the directory with "../", padded with spaces
    // to 80 bytes.
    std::string record = "000000000000../A.DAT";
    record.resize(80, ' ');
    write_bytes(dir / APPEND_JOURNAL, record);
    FileFailure failure = recover_appends(dir.path());
    EXPECT_EQ(failure.file, APPEND_JOURNAL);
    EXPECT_EQ(failure.status, status::damaged);
    // A journal that cannot be applied stays on disk, so the failure does not destroy the record
    // of the stopped change.
    EXPECT_TRUE(std::filesystem::exists(dir / APPEND_JOURNAL));
}

}  // namespace
}  // namespace krv
