// The shares of the installation and the records of running programs. Each InstallationShare
// opens the lock files anew, so two of them in one process meet as two terminals do.
#include "runtime/installation.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include "runtime/postgres_shares.h"
#include "runtime/record_engine.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using Outcome = InstallationShare::Outcome;
namespace fs = std::filesystem;

TEST(InstallationShare, SharingProgramsRunSideBySideAndOneThatNeedsTheFilesAloneKeepsOthersOut) {
    test::TempDir dir;
    InstallationShare looking(dir.path(), "desk1"), entering(dir.path(), "desk2"), alone(dir.path(), "desk3");
    EXPECT_EQ(looking.try_take(Use::looking), Outcome::taken);
    EXPECT_EQ(entering.try_take(Use::entering), Outcome::taken);
    EXPECT_EQ(alone.try_take(Use::alone), Outcome::others_inside);

    // While it waits, nobody new comes in; the ones inside may go on and leave.
    InstallationShare late(dir.path(), "desk4");
    EXPECT_EQ(late.try_take(Use::looking), Outcome::alone_inside);
    EXPECT_EQ(looking.try_take(Use::entering), Outcome::taken);  // already inside: no new way in
    looking.release();
    entering.try_take(Use::nothing);  // a menu holds nothing
    EXPECT_EQ(alone.try_take(Use::alone), Outcome::taken);
    EXPECT_EQ(late.try_take(Use::entering), Outcome::alone_inside);
    InstallationShare second_alone(dir.path(), "desk5");
    EXPECT_EQ(second_alone.try_take(Use::alone), Outcome::alone_inside);

    alone.release();
    EXPECT_EQ(late.try_take(Use::entering), Outcome::taken);
}

TEST(InstallationShare, RecordsSayWhoRunsWhatAndGoWithTheirSession) {
    test::TempDir dir;
    {
        InstallationShare desk(dir.path(), "pts/7");
        desk.announce("KRV03004", Use::entering, false);
        InstallationShare other(dir.path(), "pts/8");
        other.announce("KRV03009", Use::alone, true);
        std::vector<RunningProgram> running = programs_running(dir.path());
        ASSERT_EQ(running.size(), 2u);
        EXPECT_EQ(running[0].terminal, "pts/7");
        EXPECT_EQ(running[0].program, "KRV03004");
        EXPECT_EQ(running[0].use, Use::entering);
        EXPECT_EQ(running[0].pid, ::getpid());
        EXPECT_EQ(running[0].since.size(), 19u);  // YYYY-MM-DD HH:MM:SS
        EXPECT_TRUE(running[1].waiting);
        ASSERT_EQ(desk.others().size(), 1u);
        EXPECT_EQ(desk.others()[0].terminal, "pts/8");
    }
    EXPECT_TRUE(programs_running(dir.path()).empty());
}

// Session rows planted on a database as another office would leave them: one of a session that
// is gone (its lock free), and one that a live session holds, whose text is odd.
class PlantedRows {
public:
    explicit PlantedRows(const test::TempDir& dir)
        : url_(*engine::database_of(dir.path())), held_(url_), sql_(postgres::Connection::open(url_, error_)) {}

    void plant(const std::string& odd_terminal, const std::string& odd_program, const std::string& odd_use) {
        ASSERT_TRUE(sql_ && held_.connect(error_)) << error_;
        held_.announce(odd_terminal, "elsewhere", odd_program, odd_use, false);
        ASSERT_EQ(
            sql_->run("odd", "UPDATE korvenda_sessions SET pid = 0, since = '' WHERE id = $1", {held_.record_id()})
                .status(),
            status::ok);
        ASSERT_EQ(
            sql_->execute("INSERT INTO korvenda_sessions(terminal, machine, program, use, waiting, since, pid)"
                          " VALUES ('ghost', 'elsewhere', 'KRV03009', 'alone', false, '2026-01-01 00:00:00', 4242)")
                .status(),
            status::ok);
    }
    // Whether the gone session's row was removed.
    bool gone_removed() {
        postgres::Result left = sql_->execute("SELECT 1 FROM korvenda_sessions WHERE terminal = 'ghost'");
        return left.status().ok() && left.rows() == 0;
    }

private:
    std::string url_, error_;
    postgres::SessionLocks held_;
    std::unique_ptr<postgres::Connection> sql_;
};

// A record is shown only while its process holds it, and what it says is cleaned before it is shown.
TEST(InstallationShare, RecordsNobodyHoldsAreRemovedAndOddOnesShowOnlyPrintableText) {
    test::TempDir dir;
    InstallationShare desk(dir.path(), "desk1");
    desk.announce("KRV03003", Use::looking, false);  // makes the folder (or the table)
    const std::string odd_terminal = "\x1b[2Jdesk\x7f" + std::string(60, 'W'), odd_program = "KRV\x01";
    std::vector<RunningProgram> running;
    if (dir.on_database()) {
        PlantedRows planted(dir);
        planted.plant(odd_terminal, odd_program, "nonsense");
        running = programs_running(dir.path());
        EXPECT_TRUE(planted.gone_removed());
    } else {
        test::write_bytes(dir / RUN_FOLDER / "4242-1", "4242\tghost\tKRV03009\talone\trunning\t2026-01-01 00:00:00\n");
        int held = ::open((dir / RUN_FOLDER / "4343-1").c_str(), O_RDWR | O_CREAT, 0600);
        ASSERT_GE(held, 0);
        ASSERT_EQ(::flock(held, LOCK_EX), 0);
        const std::string odd = "x\t" + odd_terminal + "\t" + odd_program + "\tnonsense";
        ASSERT_EQ(::write(held, odd.data(), odd.size()), static_cast<ssize_t>(odd.size()));
        running = programs_running(dir.path());
        ::close(held);
        EXPECT_FALSE(fs::exists(dir / RUN_FOLDER / "4242-1"));
    }
    ASSERT_EQ(running.size(), 2u);
    const RunningProgram& shown = running[0].terminal == "desk1" ? running[1] : running[0];
    EXPECT_EQ(shown.pid, 0);
    EXPECT_EQ(shown.terminal, "?[2Jdesk?" + std::string(23, 'W'));
    EXPECT_EQ(shown.program, "KRV?");
    EXPECT_EQ(shown.use, Use::nothing);
    EXPECT_EQ(shown.since, "");
}

}  // namespace
}  // namespace krv
