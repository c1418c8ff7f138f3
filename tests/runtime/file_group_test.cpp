// Several files changed as one: committed whole, rolled back whole, and never half changed
// when the process is killed in the middle of it.
#include "runtime/file_group.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/disk_stop.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

// Nine digits are left for the counter once the three bytes of the key are taken.
constexpr std::size_t LEN = 12;  // key in bytes 1-3, then a counter

// Pads the counter with zeros on the left so that a record is exactly LEN bytes: rec("100", 7)
// gives "100000000007". The key must be three bytes long and the counter at most nine digits. With
// ten digits the unsigned subtraction wraps to a huge count and building the string throws.
std::string rec(std::string_view key, long counter) {
    std::string r(key);
    std::string digits = std::to_string(counter);
    r += std::string(LEN - 3 - digits.size(), '0') + digits;
    return r;
}

struct Files {
    IndexedFile charts, names;
    RelativeFile patients;
    explicit Files(const fs::path& dir)
        : charts(dir / "A.DAT", LEN, 1, 3), names(dir / "B.DAT", LEN, 1, 3), patients(dir / "C.DAT", LEN, 100) {}

    void create() {
        ASSERT_EQ(charts.open(OpenMode::output), status::ok);
        ASSERT_EQ(names.open(OpenMode::output), status::ok);
        ASSERT_EQ(patients.open(OpenMode::output), status::ok);
        for (const char* key : {"100", "200"}) {
            ASSERT_EQ(charts.write(rec(key, 0)), status::ok);
            ASSERT_EQ(names.write(rec(key, 0)), status::ok);
        }
        ASSERT_EQ(patients.write(1, rec("001", 0)), status::ok);
        ASSERT_EQ(charts.close(), status::ok);
        ASSERT_EQ(names.close(), status::ok);
        ASSERT_EQ(patients.close(), status::ok);
    }
    void open(OpenMode mode = OpenMode::io) {
        ASSERT_EQ(charts.open(mode), status::ok);
        ASSERT_EQ(names.open(mode), status::ok);
        ASSERT_EQ(patients.open(mode), status::ok);
    }
    void close() {
        std::ignore = charts.close();
        std::ignore = names.close();
        std::ignore = patients.close();
    }
    // The change of one pass: a rewrite in the first file, a record moved in the second, a
    // rewrite in the third.
    void change(long counter) {
        std::string r;
        ASSERT_EQ(charts.rewrite(rec("100", counter)), status::ok);
        ASSERT_EQ(names.remove(counter % 2 ? "200" : "300"), status::ok);
        ASSERT_EQ(names.write(rec(counter % 2 ? "300" : "200", counter)), status::ok);
        ASSERT_EQ(patients.rewrite(1, rec("001", counter)), status::ok);
    }
};

// The counters each file holds, read afresh (which rolls back what a killed change left).
struct Counters {
    // A value still at -1 means that the record could not be read.
    long charts = -1, names = -1, patients = -1;
};
// Uses file objects of its own, so it sees what has reached the disk and not what an open group
// still holds back.
Counters counters(const fs::path& dir) {
    Files f(dir);
    Counters c;
    std::string r;
    f.open(OpenMode::input);
    if (f.charts.read("100", r).ok()) c.charts = std::stol(r.substr(3));
    std::vector<long> moved;  // the record moves between keys 200 and 300: exactly one holds it
    for (const char* key : {"200", "300"})
        if (f.names.read(key, r).ok()) moved.push_back(std::stol(r.substr(3)));
    // With no record or with both, the result is -2, which equals neither a counter nor the -1 of
    // an unread record, so a half-done move fails the comparisons with charts.
    c.names = moved.size() == 1 ? moved[0] : -2;
    if (f.patients.read(1, r).ok()) c.patients = std::stol(r.substr(3));
    f.close();
    return c;
}

TEST(FileGroup, CommitLandsInEveryFileAndReadsSeeTheChangeBeforeIt) {
    TempDir dir;
    Files f(dir.path());
    f.create();
    f.open();
    FileGroup group;
    group.add(f.charts).add(f.names).add(f.patients);
    ASSERT_EQ(group.begin(), status::ok);
    f.change(7);
    std::string r;
    ASSERT_EQ(f.names.read("300", r), status::ok);
    EXPECT_EQ(r, rec("300", 7));
    ASSERT_EQ(f.names.start("", StartMode::not_less), status::ok);
    ASSERT_EQ(f.names.read_next(r), status::ok);
    EXPECT_EQ(r, rec("100", 0));
    ASSERT_EQ(f.names.read_next(r), status::ok);
    EXPECT_EQ(r, rec("300", 7)) << "a scan during the change sees it";
    EXPECT_EQ(counters(dir.path()).charts, 0) << "nothing is in the files before the commit";
    ASSERT_EQ(group.commit(), status::ok);
    Counters c = counters(dir.path());
    EXPECT_EQ(c.charts, 7);
    EXPECT_EQ(c.names, 7);
    EXPECT_EQ(c.patients, 7);

    // After the commit the files change one operation at a time again, and a new change opens.
    ASSERT_EQ(f.charts.rewrite(rec("100", 8)), status::ok);
    EXPECT_EQ(counters(dir.path()).charts, 8);
    ASSERT_EQ(group.begin(), status::ok);
    f.change(10);
    ASSERT_EQ(group.commit(), status::ok);
    f.close();
    std::vector<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path().filename().string());
    std::sort(files.begin(), files.end());
    if (dir.on_database()) {
        EXPECT_EQ(files, std::vector<std::string>{"KORVENDA.CFG"}) << "the files are the database's";
    } else {
        EXPECT_EQ(files, (std::vector<std::string>{"A.DAT", "B.DAT", "C.DAT", "KORVENDA.RUN"}))
            << "no journal is left at rest, only the folder of the change lock";
    }
    c = counters(dir.path());
    EXPECT_EQ(c.charts, 10);
    EXPECT_EQ(c.names, 10);
    EXPECT_EQ(c.patients, 10);
}

// A file size limit (ulimit -f) met by the change is a full disk, as it is for one file.
TEST(FileGroup, AFileSizeLimitMetByTheCommitIsADiskFull) {
    TempDir dir;
    Files f(dir.path());
    f.create();
    const Counters before = counters(dir.path());
    int code = test::with_file_size_limit(1000, [&] {
        Files g(dir.path());
        g.open();
        FileGroup group;
        group.add(g.charts).add(g.names).add(g.patients);
        if (!group.begin().ok()) return 1;
        g.change(7);
        Status s = group.commit();
        g.close();
        return s == status::disk_full ? 0 : 2 + (s == status::io_error);
    });
    EXPECT_EQ(code, 0) << "2: another status, 3: status 30";
    Counters after = counters(dir.path());
    EXPECT_EQ(after.charts, before.charts);
    EXPECT_EQ(after.names, before.names);
    EXPECT_EQ(after.patients, before.patients);
}

TEST(FileGroup, RollbackAndDestructionLeaveEveryFileAsItWas) {
    TempDir dir;
    Files f(dir.path());
    f.create();
    std::vector<std::string> before;
    // Taken while the files are closed. Comparing whole files also catches differences that the
    // three counters would not show.
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) before.push_back(test::read_bytes(dir / name));
    f.open();
    {
        FileGroup group;
        group.add(f.charts).add(f.names).add(f.patients);
        ASSERT_EQ(group.begin(), status::ok);
        f.change(3);
        group.rollback();
        std::string r;
        ASSERT_EQ(f.charts.read("100", r), status::ok);
        EXPECT_EQ(r, rec("100", 0));
        // The same group begins again after its rollback. Counter 5 is odd like 3, which works
        // only because the rollback put the record back under key 200. The group then goes out of
        // scope with this change neither committed nor rolled back.
        ASSERT_EQ(group.begin(), status::ok);
        f.change(5);
    }
    f.close();
    Counters c = counters(dir.path());
    EXPECT_EQ(c.charts, 0);
    EXPECT_EQ(c.names, 0);
    EXPECT_EQ(c.patients, 0);
    f.open(OpenMode::input);
    f.close();
    std::vector<std::string> after;
    for (const char* name : {"A.DAT", "B.DAT", "C.DAT"}) after.push_back(test::read_bytes(dir / name));
    EXPECT_EQ(after, before);
}

TEST(FileGroup, AFileNotOpenForInputOutputIsRefusedAndTheChangeStillRollsBack) {
    TempDir dir;
    Files f(dir.path());
    f.create();
    ASSERT_EQ(f.charts.open(OpenMode::io), status::ok);
    ASSERT_EQ(f.names.open(OpenMode::io), status::ok);
    ASSERT_EQ(f.patients.open(OpenMode::input), status::ok);
    FileGroup group;
    group.add(f.charts).add(f.names).add(f.patients);
    EXPECT_EQ(group.begin(), status::rewrite_not_allowed);
    // The refused begin() does not keep charts from being rewritten, yet rollback() must still
    // take the 4 back.
    ASSERT_EQ(f.charts.rewrite(rec("100", 4)), status::ok);
    group.rollback();
    f.close();
    EXPECT_EQ(counters(dir.path()).charts, 0);
}

TEST(FileGroup, AFileClosedDuringTheChangeIsCommittedWithTheRest) {
    TempDir dir;
    Files f(dir.path());
    f.create();
    f.open();
    FileGroup group;
    group.add(f.charts).add(f.names).add(f.patients);
    ASSERT_EQ(group.begin(), status::ok);
    f.change(9);
    ASSERT_EQ(f.patients.close(), status::ok);
    // Closing patients neither writes its part of the change nor drops it: 0 is read here, and 9
    // after the commit.
    EXPECT_EQ(counters(dir.path()).patients, 0);
    ASSERT_EQ(group.commit(), status::ok);
    f.close();
    Counters c = counters(dir.path());
    EXPECT_EQ(c.charts, 9);
    EXPECT_EQ(c.patients, 9);
}

// A child that makes one grouped change is stopped at its first, second, ... change on disk
// (inside SQLite's commit too): the files hold the change in all three or in none.
TEST(FileGroup, StoppedAtEveryChangeOnDiskLeavesAllOrNone) {
    int stopped = 0, kept = 0;
    // The loop has no upper limit. It ends when n lies beyond the last change on disk and the
    // child runs to its end.
    for (int n = 1;; ++n) {
        SCOPED_TRACE("stopped at change " + std::to_string(n));
        TempDir dir;
        Files(dir.path()).create();
        pid_t child = ::fork();
        if (child == 0) {
            // Set before the files are opened, so that changes on disk made while opening would
            // count too.
            test::stop_at_disk_change(n);
            Files f(dir.path());
            f.open();
            FileGroup group;
            group.add(f.charts).add(f.names).add(f.patients);
            // The child leaves by _exit, which skips destructors and the ending of the test
            // runner; those belong to the parent. Code 2 means that begin() failed, 3 that
            // commit() did.
            if (!group.begin().ok()) ::_exit(2);
            f.change(1);
            ::_exit(group.commit().ok() ? 0 : 3);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        Counters c = counters(dir.path());
        // Both 0 and 1 are right here, as long as the three agree.
        EXPECT_EQ(c.names, c.charts);
        EXPECT_EQ(c.patients, c.charts);
        if (WEXITSTATUS(status) != test::DISK_STOPPED) {
            EXPECT_EQ(WEXITSTATUS(status), 0);
            EXPECT_EQ(c.charts, 1);
            break;
        }
        ++stopped;
        // Counts the stops after which the change survived, although the child never got to report
        // its commit.
        if (c.charts == 1) ++kept;
    }
    EXPECT_GT(stopped, 10) << "a commit of three files makes many changes on disk";
    EXPECT_GT(kept, 0) << "the last changes on disk come after the moment of commit";
    // Some stops must also come early enough to lose the change, or the rollback would not have
    // been tried.
    EXPECT_LT(kept, stopped);
}

// A scan through another handle of a file, begun while the group's change was open, reads
// after the commit what the group wrote: nothing it read ahead before stays in its way.
TEST(FileGroup, AScanBesideTheGroupReadsWhatItCommitted) {
    TempDir dir;
    Files f(dir.path());
    f.create();
    f.open();
    IndexedFile scan(dir / "A.DAT", LEN, 1, 3);
    ASSERT_EQ(scan.open(OpenMode::input), status::ok);
    FileGroup group;
    group.add(f.charts).add(f.names).add(f.patients);
    ASSERT_EQ(group.begin(), status::ok);
    ASSERT_EQ(f.charts.rewrite(rec("200", 5)), status::ok);
    std::string r;
    ASSERT_EQ(scan.start("", StartMode::not_less), status::ok);
    ASSERT_EQ(scan.read_next(r), status::ok);
    EXPECT_EQ(r, rec("100", 0));
    ASSERT_EQ(group.commit(), status::ok);
    ASSERT_EQ(scan.read_next(r), status::ok);
    EXPECT_EQ(r, rec("200", 5));
    EXPECT_EQ(scan.read_next(r), status::end_of_file);
    std::ignore = scan.close();
    f.close();
}

// A child changes the three files as one, pass after pass, and is killed at a random moment;
// whatever the moment, the three files hold the same pass.
TEST(FileGroup, KilledAtRandomMomentsNeverLeavesOneFileChangedWithoutTheOthers) {
    // `ready`, when given, hears a byte once the first pass is committed.
    auto run_passes = [](const fs::path& dir, long passes, int ready = -1) {
        Files f(dir);
        f.open();
        FileGroup group;
        group.add(f.charts).add(f.names).add(f.patients);
        for (long n = 1; n <= passes; ++n) {
            if (!group.begin().ok()) ::_exit(2);
            f.change(n);
            if (!group.commit().ok()) ::_exit(3);
            if (n == 1 && ready >= 0 && ::write(ready, "1", 1) != 1) ::_exit(4);
        }
    };
    long per_pass = 0;
    {
        TempDir dir;
        Files(dir.path()).create();
        auto start = std::chrono::steady_clock::now();
        run_passes(dir.path(), 50);
        per_pass =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count() /
            50;
        Counters c = counters(dir.path());
        ASSERT_EQ(c.charts, 50);
        ASSERT_EQ(c.names, 50);
        ASSERT_EQ(c.patients, 50);
        std::cout << "one grouped change of three files: " << per_pass << " microseconds\n";
    }
    // Each kill falls at a random moment of the 20 passes after the child's first, timed from
    // that pass's end, so that neither the child's start (its fork, and on a database its
    // connections) nor a loaded machine can put every kill before the first change.
    std::mt19937 random(11);
    for (int trial = 0; trial < 30; ++trial) {
        TempDir dir;
        Files(dir.path()).create();
        long delay = std::uniform_int_distribution<long>(0, 20 * per_pass)(random);
        SCOPED_TRACE("killed " + std::to_string(delay) + " microseconds after the first pass");
        int ready[2];
        ASSERT_EQ(::pipe(ready), 0);
        pid_t child = ::fork();
        if (child == 0) {
            ::close(ready[0]);
            run_passes(dir.path(), 1000000, ready[1]);
            ::_exit(0);
        }
        ::close(ready[1]);
        char byte = 0;
        const bool first_pass_done = ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        timespec pause{delay / 1000000, (delay % 1000000) * 1000};
        if (first_pass_done) ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(first_pass_done && WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
        Counters c = counters(dir.path());
        EXPECT_GE(c.charts, 1);
        EXPECT_EQ(c.names, c.charts);
        EXPECT_EQ(c.patients, c.charts);
    }
}

}  // namespace
}  // namespace krv
