// KRV02004's save stopped dead before any one of its file operations, or with any one of them
// failing on a full disk: STATIC.DAT is the old file or the new one, whole; a failure is
// reported and keeps the old file.
#include <gtest/gtest.h>

#include <string>

#include "data/layouts.h"
#include "data/system_data.h"
#include "tests/support/fault.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::read_bytes;
using test::TempDir;

void make_fixture(const TempDir& dir) {
    test::init_dir(dir.path());
    SystemData sys = starting_system_data("MASTER01");
    put(sys.records[0], SYS_DENTIST_NAME, "DR. ADA NORLUND");
    put(sys.records[1], SYS_PHONE, "5035550142");
    put(sys.records[1], {86, 35}, "kept as it is by every save of this");
    ASSERT_TRUE(write_system_data(dir.path(), sys).ok());
}

// A new dentist's name and new passwords, saved with F2 (and a key for a file-error report).
const std::string SAVE_KEYS = "DR. BO LUND{F1}NEWAR{TAB}NEWDEL{TAB}NEWMAST{TAB}MASTER01{F1}{F2}";
test::Run save(const TempDir& dir) { return test::run_program(dir.path(), "KRV02004", SAVE_KEYS); }
test::Run save_past_a_report(const TempDir& dir) { return test::run_program(dir.path(), "KRV02004", SAVE_KEYS + "x"); }

struct Reference {
    std::string before, after;
};

Reference reference() {
    Reference r;
    TempDir dir;
    make_fixture(dir);
    r.before = read_bytes(dir / "STATIC.DAT");
    test::Run run = save(dir);
    EXPECT_EQ(run.last_program, "KRV02000") << run.final_screen;
    r.after = read_bytes(dir / "STATIC.DAT");
    EXPECT_NE(r.after, r.before);
    EXPECT_EQ(r.after.size(), r.before.size());
    return r;
}

TEST(SystemDataCrash, StoppedAtAnyFileOperationTheFileIsTheOldOrTheNewAndSavingAgainGivesTheNew) {
    const Reference ref = reference();
    int points = test::for_each_stop(make_fixture, save, [&](const TempDir& dir, const test::FaultAt&) {
        const std::string stopped = read_bytes(dir / "STATIC.DAT");
        EXPECT_TRUE(stopped == ref.before || stopped == ref.after);
        if (stopped == ref.before) save(dir);
        EXPECT_EQ(read_bytes(dir / "STATIC.DAT"), ref.after);
    });
    EXPECT_GE(points, 3);  // open, a write per record, close
}

TEST(SystemDataCrash, AFailedOperationIsReportedAndKeepsTheOldFile) {
    const Reference ref = reference();
    int reported = 0;
    test::for_each_failure(status::disk_full, make_fixture, save_past_a_report,
                           [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
                               const std::string left = read_bytes(dir / "STATIC.DAT");
                               if (failed.find("FILE ERROR ON STATIC.DAT  STATUS = 34")) {
                                   ++reported;
                                   EXPECT_EQ(left, ref.before);
                                   // back on the screen with the changes, ready to save again
                                   EXPECT_EQ(failed.snapshots.back().heading(), "--- KRV02004 waiting at 05,36");
                               } else {
                                   EXPECT_EQ(left, ref.after) << "a failure passed over in silence";
                               }
                           });
    EXPECT_GE(reported, 3);
}

}  // namespace
}  // namespace krv
