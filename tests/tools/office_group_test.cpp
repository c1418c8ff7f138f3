// One installation shared by the members of an office group, each with a login of their own: the
// tests run korvenda as two users of one group (scripts/test-users makes them), switching with
// setpriv, which only root can.
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "data/files.h"
#include "data/records.h"
#include "tests/support/command.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// These names must match the accounts on the machine; SetUp looks all three up before a test
// starts.
constexpr const char* GROUP = "korvenda-office";
constexpr const char* FIRST_DESK = "korvenda-desk1";
constexpr const char* SECOND_DESK = "korvenda-desk2";

// korvenda run as one of the office's users.
std::string as(const char* user, const std::string& arguments) {
    // Changes the real and effective ids, and with --init-groups loads the user's own
    // supplementary groups. Without that step the command could keep root's groups, and the
    // permission tests would prove little.
    return std::string("setpriv --reuid ") + user + " --regid " + GROUP + " --init-groups " +
           test::korvenda_command(arguments);
}

// SetUp hands the temporary folder to the first user and notes the group's id; the tests then act
// only through run() or as(), while the checks themselves stay root.
class OfficeGroup : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip leaves SetUp and the test body is not run, so an ordinary login sees a skipped
        // test and not a failed one.
        if (::geteuid() != 0) GTEST_SKIP() << "not root: the tests cannot switch to two users of one group";
        const group* office = ::getgrnam(GROUP);
        ASSERT_TRUE(office && ::getpwnam(SECOND_DESK) && ::getpwnam(FIRST_DESK))
            << "the users " << FIRST_DESK << " and " << SECOND_DESK << " of the group " << GROUP
            << " are missing: scripts/test-users makes them";
        // Copied at once, since getgrnam returns storage that a later call may overwrite.
        gid = office->gr_gid;
        // The first user's folder, which the group may enter.
        ASSERT_EQ(::chown(dir.path().c_str(), ::getpwnam(FIRST_DESK)->pw_uid, gid), 0);
        // The group may read and enter this folder but not write to it, so the second user can
        // make files only inside the installation.
        ASSERT_EQ(::chmod(dir.path().c_str(), 0750), 0);
    }

    // A command run in dir/sub (or dir), which must succeed without a file error.
    void run(const char* user, const std::string& arguments, std::string_view input = {}, const char* sub = "office") {
        // The directory must already exist, which is why the init command passes "." instead of
        // the default "office".
        const test::CommandResult r = test::run_in(dir / sub, as(user, arguments), input);
        EXPECT_EQ(r.status, 0) << user << " " << arguments << ":\n" << r.output;
        // Looks at the output as well as the exit status, so a file error shown on the screen
        // counts even when the program ends with 0.
        EXPECT_EQ(r.output.find("STATUS"), std::string::npos) << user << " " << arguments << ":\n" << r.output;
    }

    TempDir dir;
    gid_t gid = 0;
};

// Keys for one charge of procedure 01110, which must be loaded first. Charges can be joined into
// one input, as the second user does.
std::string charge(std::string_view chart, std::string_view amount) {
    return std::string(chart) + "{ENTER}Y{TAB}{TAB}{TAB}01110{TAB}" + std::string(amount) + "{ENTER}";
}

// With 101 and FIRSTDESK this gives 1101, three tabs, FIRSTDESK, a tab, ANN and two enters.
std::string registration(std::string_view chart, std::string_view last) {
    return "1" + std::string(chart) + "{TAB}{TAB}{TAB}" + std::string(last) + "{TAB}ANN{ENTER}{ENTER}";
}

TEST_F(OfficeGroup, TwoUsersOfOneGroupEnterAndPostInOneInstallationAndEveryFileStaysTheGroups) {
    run(FIRST_DESK, "init office --group korvenda-office", {}, ".");
    // Kept from the new installation: after posting, the transaction file must be back in exactly
    // this state.
    const std::vector<std::string> no_charges = test::dump(dir / "office" / TRANSACTION_FILE);
    run(FIRST_DESK, "load PROCEDUR.DAT", procedure_record({.number = "01110", .desc_1 = "PROPHYLAXIS"}) + "\n");
    run(FIRST_DESK, "--keys - KRV01010", registration("101", "FIRSTDESK"));
    run(FIRST_DESK, "--keys - KRV03004", charge("101", "12.34"));
    run(SECOND_DESK, "--keys - KRV01010", registration("102", "SECONDDESK"));
    // The second charge is for the patient whom the first user registered, so each user's work
    // depends on records the other one wrote.
    run(SECOND_DESK, "--keys - KRV03004", charge("102", "56.78") + charge("101", "1.00"));
    run(SECOND_DESK, "--keys - KRV03009", "");

    // The chart numbers come back as six digits, 101 as 000101. The filter on 0001 passes over the
    // closing record of nines, and the set merges several bills of one account.
    std::set<std::string> accounts;
    for (const std::string& bill : test::dump(dir / "office" / BILL_FILE))
        if (bill.starts_with("0001")) accounts.insert(bill.substr(0, 6));
    EXPECT_EQ(accounts, (std::set<std::string>{"000101", "000102"}));
    EXPECT_EQ(test::dump(dir / "office" / TRANSACTION_FILE), no_charges) << "every charge was posted";

    std::set<uid_t> owners;
    std::size_t files = 0;
    // The walk gives what is inside the directory but not the directory itself, which is why that
    // is looked at separately below.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(dir / "office")) {
        struct stat st {};
        ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
        owners.insert(st.st_uid);
        ++files;
        EXPECT_EQ(st.st_gid, gid) << entry.path();
        // The mask keeps the set-group-ID bit. On a directory that bit passes the group on to new
        // files, whoever makes them; without it, files could get the maker's own group.
        EXPECT_EQ(st.st_mode & 07777, S_ISDIR(st.st_mode) ? 02770u : 0660u) << entry.path();
    }
    struct stat office {};
    ASSERT_EQ(::stat((dir / "office").c_str(), &office), 0);
    EXPECT_EQ(office.st_mode & 07777, 02770u);
    EXPECT_EQ(office.st_gid, gid);
    // If one user had made everything, the checks above would say nothing about files made by the
    // other.
    EXPECT_EQ(owners.size(), 2u) << "both users made files";
    // Keeps the loop from passing because it found little or nothing; directories are counted too.
    EXPECT_GT(files, 15u);
}

TEST_F(OfficeGroup, AGroupThatIsNotThereOrNotTheUsersMakesNothing) {
    struct Case {
        const char* group;
        const char* says;
    } cases[] = {
        {"no-such-office", "korvenda init: there is no group no-such-office; nothing was made\n"},
        {"root", "korvenda init: you are not a member of the group root, so the installation cannot be given to it; "
                 "nothing was made\n"},
    };
    // Both cases share one folder, which works because a refused init leaves nothing behind for
    // the next.
    for (const Case& c : cases) {
        // The output is compared whole, so any further message would fail the test.
        const test::CommandResult r = test::run_in(dir.path(),
                                                   as(FIRST_DESK, std::string("init office --group ") + c.group));
        EXPECT_EQ(r.status, 1) << c.group;
        EXPECT_EQ(r.output, c.says);
        EXPECT_FALSE(fs::exists(dir / "office")) << c.group;
    }
}

}  // namespace
}  // namespace krv
