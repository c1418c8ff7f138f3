// The records of one claim reach the claim files and the transaction file whole or not at all:
// a block of records appended as one, and several files taken back when one of them fails.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <functional>
#include <string>
#include <tuple>

#include "claims/claim_output.h"
#include "data/layouts.h"
#include "runtime/append_group.h"
#include "tests/claims/claim_office.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::with_file_size_limit;

std::string records(char c, int count) { return std::string(static_cast<std::size_t>(80 * count), c); }

TEST(ClaimOutput, ABlockOnAFullDiskLeavesNothingBehind) {
    test::TempDir dir;
    const std::string before = claim_work_header() + records('A', 57);
    test::write_bytes(dir / "BILLINS.DAT", before);
    int code = with_file_size_limit(before.size() + 80 * 20, [&] {
        SequentialFile f(dir / "BILLINS.DAT", 80);
        if (!f.open(OpenMode::extend).ok()) return 1;
        Status s = f.write_all(records('B', 57));
        std::ignore = f.close();
        return s.ok() ? 0 : (s.text()[0] - '0') * 10 + (s.text()[1] - '0');
    });
    EXPECT_EQ(code, 34);
    EXPECT_EQ(test::read_bytes(dir / "BILLINS.DAT"), before);
}

TEST(ClaimOutput, WriteAllTakesWholeRecordsOnly) {
    test::TempDir dir;
    test::write_bytes(dir / "BILLINS.DAT", claim_work_header());
    SequentialFile f(dir / "BILLINS.DAT", 80);
    ASSERT_EQ(f.open(OpenMode::extend), status::ok);
    EXPECT_EQ(f.write_all(std::string(81, 'X')), status::bad_record_length);
    EXPECT_EQ(f.write_all(records('B', 2)), status::ok);
    EXPECT_EQ(f.take_back(), status::ok);
    EXPECT_EQ(f.write_all(records('C', 1)), status::ok);
    ASSERT_EQ(f.close(), status::ok);
    EXPECT_EQ(test::read_bytes(dir / "BILLINS.DAT"), claim_work_header() + records('C', 1));
}

// The third file cannot be opened: what the first two received is taken back.
TEST(ClaimOutput, AppendAsOneTakesBackTheOtherFiles) {
    test::TempDir dir;
    test::write_bytes(dir / "BILLINS.DAT", claim_work_header());
    test::write_bytes(dir / "FORMPRNT.DAT", claim_work_header());
    test::write_bytes(dir / "ARTRANS.DAT", transaction_placeholder());
    ::chmod((dir / "ARTRANS.DAT").c_str(), 0444);
    SequentialFile forms(dir / "BILLINS.DAT", 80), entries(dir / "FORMPRNT.DAT", 80), charges(dir / "ARTRANS.DAT", 33);
    FileFailure failure = append_as_one(
        {{&forms, records('F', 57)}, {&entries, records('E', 1)}, {&charges, std::string(33, '1')}});
    EXPECT_EQ(failure.file, "ARTRANS.DAT");
    EXPECT_EQ(failure.status, status::permission);
    EXPECT_EQ(test::read_bytes(dir / "BILLINS.DAT"), claim_work_header());
    EXPECT_EQ(test::read_bytes(dir / "FORMPRNT.DAT"), claim_work_header());
    EXPECT_FALSE(forms.is_open() || entries.is_open() || charges.is_open());

    ::chmod((dir / "ARTRANS.DAT").c_str(), 0644);
    failure = append_as_one({{&forms, records('F', 57)}, {&entries, ""}, {&charges, std::string(33, '1')}});
    EXPECT_FALSE(failure.failed());
    EXPECT_EQ(test::read_bytes(dir / "BILLINS.DAT"), claim_work_header() + records('F', 57));
    EXPECT_EQ(test::read_bytes(dir / "FORMPRNT.DAT"), claim_work_header());
    EXPECT_EQ(test::read_bytes(dir / "ARTRANS.DAT"), transaction_placeholder() + std::string(33, '1'));
}

// Claims saved one after another by a run killed at some moment: every saved form is whole (57
// records), and each file holds whole records only.
TEST(ClaimOutput, AKilledRunLeavesOnlyWholeForms) {
    using namespace test::claims;
    std::string keys;
    for (int i = 0; i < 40; ++i)
        keys += chart_keys("120") + std::string(ACTUAL) + std::string(NORMAL_FEES) +
                service_keys("14", "MOD", "121026", "04120") + service_keys("3", "", "121526", "05100") +
                std::string(END_LINES) + "S";
    for (long delay_us : {3000L, 10000L, 30000L, 60000L, 100000L, 150000L}) {
        ClaimOffice office;
        pid_t child = ::fork();
        if (child == 0) {
            test::run_program(office.dir.path(), "KRV01005", keys + "{ESC}");
            ::_exit(0);
        }
        timespec delay{0, delay_us * 1000};
        ::nanosleep(&delay, nullptr);
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
        // A kill can cut a write of several pages short; the next start takes back the claim it
        // was saving, as every start does.
        ASSERT_FALSE(recover_appends(office.dir.path()).failed()) << delay_us;
        const std::size_t forms = test::read_bytes(office.dir / "BILLINS.DAT").size();
        EXPECT_EQ((forms - 80) % (57 * 80), 0u) << delay_us;
        EXPECT_EQ(test::read_bytes(office.dir / "FORMPRNT.DAT").size() % 80, 0u) << delay_us;
        EXPECT_EQ(test::read_bytes(office.dir / "ARTRANS.DAT").size() % 33, 0u) << delay_us;
        // what was saved before the kill is still read whole
        std::vector<std::string> saved = test::dump(office.dir / "BILLINS.DAT");
        for (std::size_t at = 1; at + 57 <= saved.size(); at += 57)
            EXPECT_EQ(saved[at].substr(40, 26), "HARBORLINE DENTAL BENEFITS") << delay_us;
    }
}

}  // namespace
}  // namespace krv
