// STATIC.DAT: readers take only the records they need, a missing or short file is no error,
// and a write replaces all three records.
#include <gtest/gtest.h>

#include <tuple>

#include "data/layouts.h"
#include "data/system_data.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::TempDir;

TEST(SystemData, AMissingFileLeavesTheCopiesAsTheyWere) {
    TempDir dir;
    SystemData data;
    // Filled with x so that a read which blanked or replaced the copy would show.
    data.records[1] = std::string(120, 'x');
    std::ignore = read_system_data(dir.path(), 3, data);
    EXPECT_EQ(data.records_read, 0);
    EXPECT_EQ(data.records[1], std::string(120, 'x'));
}

TEST(SystemData, AShortFileGivesWhatItHolds) {
    TempDir dir;
    // Two records of 120 bytes: the request for three meets the end of the file after the second.
    test::write_bytes(dir / SYSTEM_FILE, std::string(120, 'a') + std::string(120, 'b'));
    SystemData data;
    std::ignore = read_system_data(dir.path(), 3, data);
    EXPECT_EQ(data.records_read, 2);
    EXPECT_EQ(data.records[1], std::string(120, 'b'));
    // The third copy keeps the blanks it was created with.
    EXPECT_EQ(data.records[2], std::string(120, ' '));

    SystemData first_only;
    // With a limit of 1 the second record is left blank, although the file holds one.
    std::ignore = read_system_data(dir.path(), 1, first_only);
    EXPECT_EQ(first_only.records_read, 1);
    EXPECT_EQ(first_only.records[1], std::string(120, ' '));
}

TEST(SystemData, AWriteReplacesAllThreeRecords) {
    TempDir dir;
    // Longer than the three records, 600 bytes against 360, so the size check below fails if the
    // old tail is left behind.
    test::write_bytes(dir / SYSTEM_FILE, std::string(600, 'z'));
    SystemData data = starting_system_data("SECRET");
    put(data.records[0], SYS_DENTIST_NAME, "DR. ANNA EXAMPLE");
    ASSERT_TRUE(write_system_data(dir.path(), data).ok());
    std::string bytes = test::read_bytes(dir / SYSTEM_FILE);
    ASSERT_EQ(bytes.size(), 360u);
    EXPECT_EQ(bytes.substr(0, 16), "DR. ANNA EXAMPLE");
    // The start value stands twice in the second record, in two neighbouring fields of eight
    // characters, each filled up with spaces.
    EXPECT_EQ(bytes.substr(120 + 34, 16), "SECRET  SECRET  ");
}

}  // namespace
}  // namespace krv
