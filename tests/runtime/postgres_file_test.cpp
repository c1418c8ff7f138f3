// The record files on PostgreSQL: what the engine gives that the SQLite files' own tests cannot
// show (the table behind a file, a damaged record in it, a server that goes away or was never
// there). Run when KORVENDA_TEST_DATABASE names a test server (scripts/pg-test-server), else
// skipped; every other record-file and file-group test runs on this engine too in that pass.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>

#include "runtime/file_group.h"
#include "runtime/postgres.h"
#include "runtime/record_file.h"
#include "tests/support/fixture.h"
#include "tests/support/on_test_server.h"

namespace krv {
namespace {

using test::TempDir;
namespace fs = std::filesystem;

constexpr std::size_t LEN = 8;

std::string rec(std::string_view key, std::string_view data = "") {
    std::string r(key);
    r += data;
    r.resize(LEN, '.');
    return r;
}

class OnPostgres : public test::OnTestServer {
protected:
    Status run_sql(const std::string& text) { return sql_->execute(text.c_str()).status(); }
    IndexedFile indexed(std::string_view name = "S.DAT") { return IndexedFile(dir / name, LEN, 1, 3); }
    void make(std::string_view name, const std::vector<std::string>& records) {
        IndexedFile f = indexed(name);
        ASSERT_EQ(f.open(OpenMode::output), status::ok);
        for (const std::string& r : records) ASSERT_EQ(f.write(r), status::ok);
        ASSERT_EQ(f.close(), status::ok);
    }
    std::vector<std::string> records(std::string_view name = "S.DAT") {
        IndexedFile f = indexed(name);
        std::vector<std::string> out;
        EXPECT_EQ(f.open(OpenMode::input), status::ok);
        for (std::string r; f.read_next(r).ok();) out.push_back(r);
        return out;
    }
};

TEST_F(OnPostgres, StatusesOfTheFilesTable) {
    make("S.DAT", {rec("AAA"), rec("BBB")});
    make("GONE.DAT", {rec("AAA")});
    ASSERT_EQ(run_sql("DROP TABLE \"GONE.DAT\""), status::ok);
    {
        RelativeFile r(dir / "R.DAT", LEN, 9);
        ASSERT_EQ(r.open(OpenMode::output), status::ok);
        ASSERT_EQ(r.close(), status::ok);
    }
    std::string r;
    struct Case {
        const char* name;
        std::function<Status()> act;
        Status expected;
    } cases[] = {
        {"a file never made", [&] { return indexed("NONE.DAT").open(OpenMode::input); }, "35"},
        {"a table dropped by hand", [&] { return indexed("GONE.DAT").open(OpenMode::io); }, "35"},
        {"another record length", [&] { return IndexedFile(dir / "S.DAT", LEN + 1, 1, 3).open(OpenMode::io); }, "39"},
        {"another key", [&] { return IndexedFile(dir / "S.DAT", LEN, 2, 3).open(OpenMode::input); }, "39"},
        {"a relative file", [&] { return indexed("R.DAT").open(OpenMode::input); }, "39"},
        {"a name that is no file's", [&] { return indexed("S\"; DROP TABLE x").open(OpenMode::output); }, "30"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.act().text(), c.expected.text()) << c.name;

    // A record of another length inside the table, or one that does not hold its row's key, is
    // damaged, and the scan goes on past it.
    ASSERT_EQ(run_sql("INSERT INTO \"S.DAT\" VALUES ('AB ', 'short'), ('AC ', 'XYZ.....')"), status::ok);
    IndexedFile f = indexed();
    ASSERT_EQ(f.open(OpenMode::input), status::ok);
    EXPECT_EQ(f.read("AB", r), status::damaged);
    EXPECT_EQ(f.read("AC", r), status::damaged);
    ASSERT_EQ(f.start("A", StartMode::not_less), status::ok);
    ASSERT_EQ(f.read_next(r), status::ok);
    EXPECT_EQ(f.read_next(r), status::damaged);
    EXPECT_EQ(f.read_next(r), status::damaged);
    EXPECT_EQ(f.read_next(r), status::ok);
    EXPECT_EQ(r, rec("BBB"));
}

// A sequential file whose table holds a record of another length is damaged from the open on,
// as a plain file cut short inside a record is.
TEST_F(OnPostgres, ARecordOfAnotherLengthDamagesASequentialFileFromItsOpen) {
    SequentialFile f(dir / "Q.DAT", LEN);
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    ASSERT_EQ(f.write_all(rec("AAA") + rec("BBB")), status::ok);
    ASSERT_EQ(f.close(), status::ok);
    ASSERT_EQ(run_sql("INSERT INTO \"Q.DAT\" VALUES (3, 'CC')"), status::ok);
    EXPECT_EQ(f.open(OpenMode::input), status::damaged);
    EXPECT_EQ(f.open(OpenMode::io), status::damaged);
    EXPECT_EQ(f.open(OpenMode::extend), status::damaged);
    ASSERT_EQ(f.open(OpenMode::output), status::ok) << "a new file in its place";
    ASSERT_EQ(f.close(), status::ok);
    EXPECT_EQ(f.open(OpenMode::input), status::ok);
}

// Keys compare byte for byte, whatever the database's collation: the scan's order is the bytes'.
TEST_F(OnPostgres, KeysRunInByteOrderAndScansGoOnPastEveryBatch) {
    std::vector<std::string> keys = {"a  ", "A  ", "B  ", "\xc3\xa9  ", " ZZ", "0  ", "zz ", "\x01xx"};
    for (int i = 0; i < 1000; ++i) keys.push_back({char('0' + i / 100), char('0' + i / 10 % 10), char('0' + i % 10)});
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<std::string> made;
    for (const std::string& k : keys) made.push_back(rec(k));
    std::vector<std::string> shuffled = made;
    std::reverse(shuffled.begin(), shuffled.end());
    make("S.DAT", shuffled);
    EXPECT_EQ(records(), made);
}

// An output whose keys rise goes in blocks; a key that does not rise still gets its own status
// ("22" for one written before, in a block or not), and the file holds every record once.
TEST_F(OnPostgres, AnOutputInBlocksKeepsEveryStatusOfItsWrites) {
    IndexedFile f(dir / "B.DAT", LEN, 1, 4);
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    std::vector<std::string> made;
    for (int i = 1000; i < 6000; ++i) {
        made.push_back(rec(std::to_string(i)));
        ASSERT_EQ(f.write(made.back()), status::ok);
    }
    EXPECT_EQ(f.write(rec("1000", "x")), status::duplicate) << "a key of the first block";
    EXPECT_EQ(f.write(rec("5999", "x")), status::duplicate) << "a key of the block not yet sent";
    EXPECT_EQ(f.write(rec("0999")), status::ok) << "a new key below the others";
    ASSERT_EQ(f.close(), status::ok);
    made.insert(made.begin(), rec("0999"));
    std::vector<std::string> found;
    ASSERT_EQ(f.open(OpenMode::input), status::ok);
    for (std::string record; f.read_next(record).ok();) found.push_back(record);
    EXPECT_EQ(found, made);

    RelativeFile r(dir / "R.DAT", LEN, 9000);
    ASSERT_EQ(r.open(OpenMode::output), status::ok);
    for (std::uint32_t n = 1; n <= 3000; ++n) ASSERT_EQ(r.write(n, rec(std::to_string(n))), status::ok);
    EXPECT_EQ(r.write(7, rec("7")), status::duplicate);
    ASSERT_EQ(r.close(), status::ok);
    ASSERT_EQ(r.open(OpenMode::input), status::ok);
    std::string record;
    std::uint32_t number = 0, count = 0;
    while (r.read_next(record, &number).ok()) {
        ++count;
        EXPECT_EQ(record, rec(std::to_string(number)));
    }
    EXPECT_EQ(count, 3000u);
}

// The server ends the connection in the middle of a held change (an administrator, a restart, a
// cut line): nothing of the change is kept, the commit says so, and the file is as it was.
TEST_F(OnPostgres, AServerThatGoesAwayMidChangeKeepsNothingOfItAndSaysSo) {
    make("S.DAT", {rec("100"), rec("200")});
    IndexedFile f = indexed();
    ASSERT_EQ(f.open(OpenMode::io), status::ok);
    f.hold_changes();
    ASSERT_EQ(f.write(rec("300")), status::ok);
    // The connection of the held change is the one that holds the table of this test's schema.
    ASSERT_EQ(run_sql("SELECT pg_terminate_backend(l.pid) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
                      " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema()"
                      " AND c.relname = 'S.DAT' AND l.pid <> pg_backend_pid()"),
              status::ok);
    EXPECT_EQ(f.rewrite(rec("100", "x")), status::io_error);
    EXPECT_EQ(f.commit(), status::io_error);
    EXPECT_EQ(records(), (std::vector<std::string>{rec("100"), rec("200")}));
    EXPECT_EQ(f.close(), status::ok);
    ASSERT_EQ(f.open(OpenMode::io), status::ok) << "the next open reaches the server again";
    EXPECT_EQ(f.write(rec("300")), status::ok);
}

// A child changes two files as one through a FileGroup, pass after pass, and is killed: the
// server rolls the open transaction back, so both files always hold the same pass.
TEST_F(OnPostgres, AGroupKilledAnywhereLeavesBothFilesAtTheSamePass) {
    make("A.DAT", {rec("100", "0")});
    make("B.DAT", {rec("100", "0")});
    for (int delay_ms : {30, 60, 90, 120}) {
        pid_t child = ::fork();
        if (child == 0) {
            IndexedFile a = indexed("A.DAT"), b = indexed("B.DAT");
            if (!a.open(OpenMode::io).ok() || !b.open(OpenMode::io).ok()) ::_exit(2);
            for (long pass = 1;; ++pass) {
                FileGroup group;
                group.add(a).add(b);
                if (!group.begin().ok()) ::_exit(3);
                std::ignore = a.rewrite(rec("100", std::to_string(pass)));
                ::usleep(500);
                std::ignore = b.rewrite(rec("100", std::to_string(pass)));
                if (!group.commit().ok()) ::_exit(4);
            }
        }
        ::usleep(delay_ms * 1000);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the child ended by itself with " << WEXITSTATUS(status);
        EXPECT_EQ(records("A.DAT"), records("B.DAT")) << "killed after " << delay_ms << " ms";
    }
    EXPECT_NE(records("A.DAT"), std::vector<std::string>{rec("100", "0")}) << "some passes were made";
}

// A server that cannot be reached gives "30" at once (a socket nobody listens on) or when the
// connect timeout runs out, never a wait without end; a URL that names a password is not used.
TEST(PostgresConnection, AnUnreachableServerOrAPasswordInTheUrlIsRefused) {
    TempDir dir;
    struct Case {
        std::string url;
        std::string said;
    } cases[] = {
        {"postgresql://korvenda@/postgres?host=" + dir.path().string() + "&connect_timeout=2", "No such file"},
        {"postgresql://korvenda:secret@/postgres?host=" + dir.path().string(), "passwords stay out of KORVENDA.CFG"},
    };
    for (const Case& c : cases) {
        test::write_bytes(dir / "KORVENDA.CFG", "database = " + c.url + "\n");
        const auto start = std::chrono::steady_clock::now();
        IndexedFile f(dir / "S.DAT", LEN, 1, 3);
        EXPECT_EQ(f.open(OpenMode::input), status::io_error) << c.url;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        std::string error;
        EXPECT_FALSE(postgres::Connection::open(c.url, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace krv
