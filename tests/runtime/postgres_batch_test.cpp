// A batch held alone on PostgreSQL (hold_changes_alone) reads through windows of rows and sends
// its changes in blocks: each status and record it gives must be the one a statement for each
// operation gives, it must be committed or rolled back whole, and a file read beside it must see
// every change made through the process. Run when KORVENDA_TEST_DATABASE names a test server.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "runtime/postgres.h"
#include "runtime/record_file.h"
#include "tests/support/fixture.h"
#include "tests/support/on_test_server.h"

namespace krv {
namespace {

using test::TempDir;

std::string key_of(int n) {
    char text[8];
    std::snprintf(text, sizeof text, "%04d", n);
    return text;
}

// Record n: its key, the data, filled with dots to `length`.
std::string record_of(int n, std::string_view data, std::size_t length) {
    std::string r = key_of(n) + std::string(data);
    r.resize(length, '.');
    return r;
}

// The same operations on an indexed file or a relative one, by a number.
struct Indexed {
    IndexedFile file;
    std::size_t length;
    std::string record(int n, std::string_view data) const { return record_of(n, data, length); }
    Status read(int n, std::string& r) { return file.read(key_of(n), r); }
    Status start(int n) { return file.start(key_of(n), StartMode::not_less); }
    Status next(std::string& r) { return file.read_next(r); }
    Status write(int n, std::string_view data) { return file.write(record(n, data)); }
    Status rewrite(int n, std::string_view data) { return file.rewrite(record(n, data)); }
    Status remove(int n) { return file.remove(key_of(n)); }
};

struct Relative {
    RelativeFile file;
    std::size_t length;
    std::string record(int n, std::string_view data) const { return record_of(n, data, length); }
    Status read(int n, std::string& r) { return file.read(static_cast<std::uint32_t>(n), r); }
    Status start(int n) { return file.start(static_cast<std::uint32_t>(n)); }
    Status next(std::string& r) {
        std::uint32_t number = 0;
        Status s = file.read_next(r, &number);
        if (s.ok()) r += "#" + std::to_string(number);
        return s;
    }
    Status write(int n, std::string_view data) { return file.write(static_cast<std::uint32_t>(n), record(n, data)); }
    Status rewrite(int n, std::string_view data) {
        return file.rewrite(static_cast<std::uint32_t>(n), record(n, data));
    }
    Status remove(int n) { return file.remove(static_cast<std::uint32_t>(n)); }
};

class BatchOnPostgres : public test::OnTestServer {
protected:
    Indexed indexed(std::string_view name, std::size_t length = 12) {
        return {IndexedFile(dir / name, length, 1, 4), length};
    }
    Relative relative(std::string_view name, std::size_t length = 12) {
        return {RelativeFile(dir / name, length, 9000), length};
    }

    // A file of the numbers below `count` that `keep` takes.
    template <class File, class Keep>
    void make(File file, int count, Keep keep) {
        ASSERT_EQ(file.file.open(OpenMode::output), status::ok);
        for (int n = 1; n < count; ++n)
            if (keep(n)) {
                ASSERT_EQ(file.write(n, "v0"), status::ok);
            }
        ASSERT_EQ(file.file.close(), status::ok);
    }

    template <class File>
    std::vector<std::string> records(File file) {
        std::vector<std::string> found;
        EXPECT_EQ(file.file.open(OpenMode::input), status::ok);
        for (std::string r; file.next(r).ok();) found.push_back(r);
        std::ignore = file.file.close();
        return found;
    }
};

// The same random operations on two copies of a file, one in a batch held alone and one in a
// change held as an entry program holds it (a statement for each): every status and record is
// the same, and so is what each file holds once committed. The keys run past the last one and
// back, across many windows.
template <class File>
void compare_with_statements(File alone, File held, int count) {
    ASSERT_EQ(alone.file.open(OpenMode::io), status::ok);
    ASSERT_EQ(held.file.open(OpenMode::io), status::ok);
    alone.file.hold_changes_alone(1000);
    held.file.hold_changes();
    std::mt19937 random(29);
    for (int step = 0; step < 6000; ++step) {
        // Mostly forward as a posting run goes, with jumps anywhere.
        const int n = step % 50 == 0 ? static_cast<int>(random() % (count + 100)) + 1
                                     : std::min(count + 99, step * count / 6000 + static_cast<int>(random() % 40));
        const std::string data = "s" + std::to_string(step);
        std::string a, h;
        Status sa, sh;
        switch (random() % 8) {
            case 0:
            case 1: sa = alone.read(n, a), sh = held.read(n, h); break;
            case 2: sa = alone.start(n), sh = held.start(n); break;
            case 3:
            case 4: sa = alone.next(a), sh = held.next(h); break;
            case 5: sa = alone.write(n, data), sh = held.write(n, data); break;
            case 6: sa = alone.rewrite(n, data), sh = held.rewrite(n, data); break;
            default: sa = alone.remove(n), sh = held.remove(n); break;
        }
        ASSERT_EQ(sa, sh) << "step " << step << ", key " << n;
        ASSERT_EQ(a, h) << "step " << step << ", key " << n;
    }
    ASSERT_EQ(alone.file.commit(), status::ok);
    ASSERT_EQ(held.file.commit(), status::ok);
    ASSERT_EQ(alone.file.close(), status::ok);
    ASSERT_EQ(held.file.close(), status::ok);
}

TEST_F(BatchOnPostgres, EveryStatusAndRecordIsTheOneAStatementGives) {
    auto every_third = [](int n) { return n % 3 == 0; };
    make(indexed("A.DAT"), 3000, every_third);
    make(indexed("B.DAT"), 3000, every_third);
    compare_with_statements(indexed("A.DAT"), indexed("B.DAT"), 3000);
    EXPECT_EQ(records(indexed("A.DAT")), records(indexed("B.DAT")));

    make(relative("A.REL"), 3000, every_third);
    make(relative("B.REL"), 3000, every_third);
    compare_with_statements(relative("A.REL"), relative("B.REL"), 3000);
    EXPECT_EQ(records(relative("A.REL")), records(relative("B.REL")));
}

// A batch of more changes than one block and more records than it keeps in memory (each
// record 2 KB): a rollback after blocks were sent leaves the file exactly as it was, a commit
// keeps every change, and the batch sees its own changes throughout (a duplicate of a key it
// wrote, a record it removed).
TEST_F(BatchOnPostgres, ABatchLargerThanItsWindowsAndBlocksIsKeptOrUndoneWhole) {
    constexpr std::size_t BIG = 2048;
    constexpr int COUNT = 9000;
    make(indexed("B.DAT", BIG), COUNT, [](int n) { return n % 2 == 0; });
    const std::vector<std::string> before = records(indexed("B.DAT", BIG));
    for (bool keep : {false, true}) {
        Indexed f = indexed("B.DAT", BIG);
        ASSERT_EQ(f.file.open(OpenMode::io), status::ok);
        f.file.hold_changes_alone(COUNT);
        std::string r;
        for (int n = 1; n < COUNT; ++n) {
            if (n % 2 == 0) {
                ASSERT_EQ(f.read(n, r), status::ok) << n;
                ASSERT_EQ(f.rewrite(n, "new"), status::ok) << n;
            } else {
                ASSERT_EQ(f.write(n, "new"), status::ok) << n;
                ASSERT_EQ(f.write(n, "again"), status::duplicate) << n;
            }
        }
        ASSERT_EQ(f.remove(2), status::ok);
        EXPECT_EQ(f.rewrite(2, "x"), status::not_found);
        EXPECT_EQ(f.read(COUNT + 500, r), status::not_found) << "a key past the file's last";
        ASSERT_EQ(f.start(1), status::ok);
        ASSERT_EQ(f.next(r), status::ok);
        EXPECT_EQ(r, f.record(1, "new"));
        ASSERT_EQ(f.next(r), status::ok);
        EXPECT_EQ(r, f.record(3, "new")) << "the removed record is passed over";
        if (keep)
            ASSERT_EQ(f.file.commit(), status::ok);
        else
            f.file.rollback();
        ASSERT_EQ(f.file.close(), status::ok);
        if (!keep) {
            EXPECT_EQ(records(indexed("B.DAT", BIG)), before) << "after the rollback";
        }
    }
    std::vector<std::string> after = records(indexed("B.DAT", BIG));
    ASSERT_EQ(after.size(), static_cast<std::size_t>(COUNT - 2));
    Indexed shape = indexed("B.DAT", BIG);
    EXPECT_EQ(after.front(), shape.record(1, "new"));
    EXPECT_EQ(after.back(), shape.record(COUNT - 1, "new"));
}

// The server ends the batch's connection after a block was sent: the batch fails whole, the
// commit says so, and the file is as it was.
TEST_F(BatchOnPostgres, AServerGoneAfterABlockWasSentKeepsNothingOfTheBatch) {
    make(indexed("S.DAT"), 9000, [](int n) { return n % 2 == 0; });
    const std::vector<std::string> before = records(indexed("S.DAT"));
    Indexed f = indexed("S.DAT");
    ASSERT_EQ(f.file.open(OpenMode::io), status::ok);
    f.file.hold_changes_alone(9000);
    for (int n = 1; n < 9000; ++n) ASSERT_EQ(n % 2 ? f.write(n, "w") : f.rewrite(n, "w"), status::ok) << n;
    ASSERT_EQ(sql_->execute("SELECT pg_terminate_backend(l.pid) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation"
                            " JOIN pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = current_schema()"
                            " AND c.relname = 'S.DAT' AND l.pid <> pg_backend_pid()")
                  .status(),
              status::ok);
    for (int n = 9001; n < 9200 && f.write(n, "w").ok(); ++n) {
    }
    EXPECT_EQ(f.file.commit(), status::io_error);
    EXPECT_EQ(f.file.close(), status::ok);
    EXPECT_EQ(records(indexed("S.DAT")), before);
}

// What the server refuses when the batch's changes reach it, or a block that does not change
// the rows the batch expected, fails the whole batch: here another session breaks the promise
// of a batch held alone and changes the file meanwhile.
TEST_F(BatchOnPostgres, AChangeTheServerRefusesWhenItIsSentFailsTheWholeBatch) {
    struct Case {
        const char* meanwhile;
        const char* sql;
    } cases[] = {
        {"a key the batch writes", "INSERT INTO \"C.DAT\" VALUES ('0006', 'elsewhere..')"},
        {"a record the batch rewrites", "DELETE FROM \"C.DAT\" WHERE key = '0005'"},
    };
    for (const Case& c : cases) {
        make(indexed("C.DAT"), 6, [](int) { return true; });
        const std::vector<std::string> before = records(indexed("C.DAT"));
        Indexed f = indexed("C.DAT");
        ASSERT_EQ(f.file.open(OpenMode::io), status::ok);
        f.file.hold_changes_alone(2);
        std::string r;
        ASSERT_EQ(f.read(1, r), status::ok);
        ASSERT_EQ(sql_->execute(c.sql).status(), status::ok) << c.meanwhile;
        ASSERT_EQ(f.write(6, "batch"), status::ok) << c.meanwhile;
        ASSERT_EQ(f.rewrite(5, "batch"), status::ok) << c.meanwhile;
        ASSERT_EQ(f.write(7, "batch"), status::ok) << c.meanwhile;
        EXPECT_EQ(f.file.commit(), status::io_error) << c.meanwhile;
        ASSERT_EQ(f.file.close(), status::ok);
        for (const std::string& record : records(indexed("C.DAT")))
            EXPECT_EQ(record.find("batch"), std::string::npos) << c.meanwhile << ": " << record;
    }
}

// While a batch is held alone, another file read on its own goes through windows too; a change
// of it through another of the process's handles is seen at once, and once the batch ends the
// reads go to the server again.
TEST_F(BatchOnPostgres, AFileReadBesideABatchSeesEveryChangeOfIt) {
    make(indexed("A.DAT"), 100, [](int) { return true; });
    make(indexed("C.DAT"), 100, [](int) { return true; });
    Indexed batch = indexed("A.DAT"), reader = indexed("C.DAT"), writer = indexed("C.DAT");
    ASSERT_EQ(batch.file.open(OpenMode::io), status::ok);
    ASSERT_EQ(reader.file.open(OpenMode::io), status::ok);
    ASSERT_EQ(writer.file.open(OpenMode::io), status::ok);
    batch.file.hold_changes_alone(10);
    std::string r;
    ASSERT_EQ(batch.rewrite(5, "batch"), status::ok);
    ASSERT_EQ(reader.read(5, r), status::ok);
    EXPECT_EQ(r, reader.record(5, "v0"));
    ASSERT_EQ(writer.rewrite(6, "changed"), status::ok);
    ASSERT_EQ(reader.next(r), status::ok);
    EXPECT_EQ(r, reader.record(6, "changed")) << "the writer's change is read";
    ASSERT_EQ(writer.remove(7), status::ok);
    ASSERT_EQ(reader.next(r), status::ok);
    EXPECT_EQ(r, reader.record(8, "v0")) << "the writer's removal is read";
    ASSERT_EQ(batch.file.commit(), status::ok);
    ASSERT_EQ(
        sql_->execute("UPDATE \"C.DAT\" SET record = overlay(record PLACING 'sql' FROM 5) WHERE key = '0009'").status(),
        status::ok);
    ASSERT_EQ(reader.next(r), status::ok);
    EXPECT_EQ(r, reader.record(9, "sql")) << "after the batch, what the server holds";
    ASSERT_EQ(batch.read(5, r), status::ok);
    EXPECT_EQ(r, batch.record(5, "batch"));
}

}  // namespace
}  // namespace krv
