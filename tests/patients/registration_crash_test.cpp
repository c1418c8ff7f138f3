// Patient registration (KRV01010) stopped dead before any one of its file operations, or with
// any one of them failing on a full disk: a new patient, a name change into another group and
// a name change out of the head of a group are each in all three patient files or in none.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>

#include "data/codec.h"
#include "data/layouts.h"
#include "runtime/failure.h"
#include "tests/patients/patient_fixture.h"
#include "tests/support/disk_stop.h"
#include "tests/support/fault.h"
#include "tests/tools/patient_files_check.h"
#include "tools/commands.h"

namespace krv {
namespace {

using test::numbered;
using test::TempDir;
using test::patients::Dumps;
using test::patients::dumps;

std::string patient(std::string_view last, std::string_view first, std::string_view chart) {
    return test::registered_patient(last, first, chart);
}

// SMITH JOHN 000101 and SMITH JANE 000102 share the group "SMITH     J"; JONES MARY 000103 is
// alone in hers.
void make_fixture(const TempDir& dir) {
    test::init_dir(dir.path());
    test::load(dir / "PATIENT.DAT",
               {numbered(1, new_patient_header(4)), numbered(2, patient("SMITH", "JOHN", "000101")),
                numbered(3, patient("SMITH", "JANE", "000102")), numbered(4, patient("JONES", "MARY", "000103"))});
    test::load(dir / "PATCHART.DAT", {"00010100002", "00010200003", "00010300004"});
    test::load(dir / "PATNAME.DAT", {name_key("JONES", "MARY") + "0100004", name_key("SMITH", "JOHN") + "0100002",
                                     name_key("SMITH", "JANE") + "0200003"});
}

struct Case {
    const char* what;
    const char* keys;  // then a key for a report's wait
};
// GoogleTest finds this by its name in the namespace of Case and prints the description instead of
// the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* os) { *os << c.what; }
// In the changes the cursor starts at the billing chart, so two tabs lead to the last name. The
// third case leaves the first name alone, and JOHN stays.
const Case CASES[] = {
    {"a new patient", "1104{TAB}{TAB}{TAB}SMITH{TAB}JOE{ENTER}{ENTER}x"},
    {"JONES MARY becomes SMITH JUNE", "3103{ENTER}{TAB}{TAB}SMITH{TAB}JUNE{ENTER}{ENTER}x"},
    {"SMITH JOHN, head of his group, becomes BROWN JOHN", "3101{ENTER}{TAB}{TAB}BROWN{ENTER}{ENTER}x"},
};

class RegistrationCrash : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        TempDir dir;
        make_fixture(dir);
        before = dumps(dir);
        test::Run run = registration(dir);
        ASSERT_EQ(run.last_program, "KRV01010") << run.final_screen;
        after = dumps(dir);
        // If the keys no longer changed a thing, old and new would be equal and both tests would
        // pass without testing.
        ASSERT_NE(after, before);
        test::expect_consistent_patient_files(dir.path());
    }
    test::Run registration(const TempDir& dir) const {
        return test::run_program(dir.path(), "KRV01010", GetParam().keys);
    }
    // The returned function holds a pointer to the fixture, so it must not be kept beyond the
    // test.
    test::RunIn run() const {
        return [this](const TempDir& dir) { return registration(dir); };
    }
    Dumps before, after;
};

TEST_P(RegistrationCrash, StoppedAtAnyFileOperationTheChangeIsInAllThreeFilesOrInNone) {
    int kept = 0;
    int points = test::for_each_stop(make_fixture, run(), [&](const TempDir& dir, const test::FaultAt&) {
        const Dumps stopped = dumps(dir);
        EXPECT_TRUE(stopped == before || stopped == after);
        test::expect_consistent_patient_files(dir.path());
        if (stopped == after) {
            ++kept;
            // A finished change is not played again: chart 104, for one, would be refused as
            // already on file.
            return;
        }
        // When the old state is left, the same keys must still go through to the new one: a stop
        // must not leave the files blocked.
        registration(dir);
        EXPECT_EQ(dumps(dir), after);
    });
    // These two counts keep the test from passing on too few stops, or on stops that all fall
    // before the change is kept.
    EXPECT_GT(points, 3);
    EXPECT_GT(kept, 0);
}

TEST_P(RegistrationCrash, AFailedOperationIsReportedAndLeavesTheOldOrTheNew) {
    int reported = 0;
    test::for_each_failure(status::disk_full, make_fixture, run(),
                           [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
                               const Dumps left = dumps(dir);
                               if (failed.final_screen.find("STATUS = 34") != std::string::npos) {
                                   ++reported;
                                   EXPECT_EQ(failed.return_code, FATAL_END);
                                   EXPECT_EQ(left, before);
                               } else {
                                   // Without the error report the run must have completed the
                                   // change; old files here would mean a lost patient that nobody
                                   // was told of.
                                   EXPECT_EQ(left, after) << "a failure passed over in silence";
                               }
                               test::expect_consistent_patient_files(dir.path());
                           });
    EXPECT_GT(reported, 0);
}

// A registration stopped in the middle of its commit leaves the journals of the three files for
// the next program to play back. A load of PATNAME.DAT stopped then at any moment, even while it
// plays the old file's journal back before replacing the file, leaves the name index and the
// other two files in agreement: the load either took its place or the registration's half of
// the change in PATNAME.DAT went back with the rest.
TEST(RegistrationThenLoad, AStoppedLoadOfTheNameIndexKeepsTheIndexesExact) {
    TempDir original;
    make_fixture(original);
    const Dumps before = dumps(original);
    const std::string keys = CASES[0].keys;
    auto fresh = [&](const TempDir& dir) {
        std::filesystem::copy(original.path(), dir.path(), std::filesystem::copy_options::recursive);
    };
    int journals = 0, registrations = 0, loads = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("registration stopped at change " + std::to_string(n));
        TempDir probe;
        fresh(probe);
        if (!test::stopped_at_disk_change(n, [&] { test::run_program(probe.path(), "KRV01010", keys); })) break;
        // Every fifth stop that left a journal beside the name index (nothing to play back
        // elsewhere): the commit's moments come in runs that leave the same files.
        if (!std::filesystem::exists(probe / "PATNAME.DAT-journal") || journals++ % 5 != 0) continue;
        ++registrations;
        for (int m = 1;; ++m) {
            SCOPED_TRACE("load stopped at change " + std::to_string(m));
            TempDir dir;
            fresh(dir);
            ASSERT_TRUE(test::stopped_at_disk_change(n, [&] { test::run_program(dir.path(), "KRV01010", keys); }));
            // The name index as an office would load it: the one that fits the patients left.
            const bool registered = test::dump(dir / "PATIENT.DAT") != before.patients;
            test::TempDir scratch;
            fresh(scratch);
            if (registered) test::run_program(scratch.path(), "KRV01010", keys);
            std::string lines;
            for (const std::string& name : test::dump(scratch / "PATNAME.DAT")) lines += name + "\n";
            const bool stopped = test::stopped_at_disk_change(m, [&] {
                std::istringstream in(lines);
                std::ostringstream err;
                load_file(dir / "PATNAME.DAT", in, err);
            });
            test::expect_consistent_patient_files(dir.path());
            if (!stopped) {
                EXPECT_EQ(test::dump(dir / "PATNAME.DAT"), test::dump(scratch / "PATNAME.DAT"));
                break;
            }
            ++loads;
        }
    }
    EXPECT_GT(registrations, 1);
    EXPECT_GT(loads, registrations);
}

// A file mounted over itself (mount --bind) for as long as it lives: it can be read and written,
// but a rename onto it fails, as a load's last step would when it meets an error.
class MountedOverItself {
public:
    explicit MountedOverItself(const std::filesystem::path& file) : file_(file) {
        mounted_ = ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    ~MountedOverItself() {
        if (mounted_) ::umount2(file_.c_str(), MNT_DETACH);
    }
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path file_;
    bool mounted_ = false;
};

// A load whose new name index cannot take the old one's place has not deleted the journal that
// a registration stopped mid-commit left beside it: the registration's half of the change in
// the name index goes back with the rest, and the three files agree.
TEST(RegistrationThenLoad, ALoadWhoseRenameFailsLeavesTheIndexesExact) {
    TempDir original;
    make_fixture(original);
    const std::string keys = CASES[0].keys;
    std::string lines;
    for (const std::string& name : dumps(original).names) lines += name + "\n";
    int journals = 0;
    for (int n = 1;; ++n) {
        SCOPED_TRACE("registration stopped at change " + std::to_string(n));
        TempDir dir;
        std::filesystem::copy(original.path(), dir.path(), std::filesystem::copy_options::recursive);
        if (!test::stopped_at_disk_change(n, [&] { test::run_program(dir.path(), "KRV01010", keys); })) break;
        if (!std::filesystem::exists(dir / "PATNAME.DAT-journal")) continue;
        int loaded = 0;
        std::ostringstream err;
        {
            MountedOverItself mount(dir / "PATNAME.DAT");
            if (!mount.mounted()) GTEST_SKIP() << "no bind mounts here";
            std::istringstream in(lines);
            loaded = load_file(dir / "PATNAME.DAT", in, err);
        }
        EXPECT_EQ(loaded, 1) << "the rename cannot have been made";
        test::expect_consistent_patient_files(dir.path());
        ++journals;
    }
    EXPECT_GT(journals, 0);
}

INSTANTIATE_TEST_SUITE_P(Changes, RegistrationCrash, ::testing::ValuesIn(CASES), [](const auto& info) {
    // The names follow the order of CASES. A fourth case would get the third name again, and
    // GoogleTest wants them unique.
    return std::string(info.index == 0 ? "add" : info.index == 1 ? "name_into_a_group" : "name_out_of_a_group_head");
});

}  // namespace
}  // namespace krv
