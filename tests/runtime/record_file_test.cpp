/*
 * Checks sequential, indexed and relative record files through their whole life: open in a mode,
 * read, write, hold, commit or roll back, close. Tables of cases pin down the status of wrong
 * calls, and a failed call must leave the file's bytes as they were. An output and a large batch
 * are built in a work file beside the real one, which takes its place at close or commit; other
 * held changes go through a journal. The remaining tests break these paths with full disks,
 * damaged contents, kills at successive file operations and links, and check that the file is
 * wholly old or wholly new.
 */
#include "runtime/record_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <tuple>
#include <vector>

#include "runtime/batch_on_copy.h"
#include "runtime/fault_point.h"
#include "runtime/utility.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::read_bytes;
using test::TempDir;
using test::with_file_size_limit;
using test::write_bytes;
namespace fs = std::filesystem;

constexpr std::size_t LEN = 8;  // test records: key in bytes 1-3, then data

// Builds a record of exactly LEN bytes: rec("AAA", "x") is "AAAx....". The resize also cuts, so a
// key and data of more than 8 bytes together lose their end without notice.
std::string rec(std::string_view key, std::string_view data = "") {
    std::string r(key);
    r += data;
    r.resize(LEN, '.');
    return r;
}

// Key positions count from 1, so position 1 and length 3 take the first three bytes. A test that
// wants a mismatch builds its own IndexedFile with other numbers.
IndexedFile indexed(const fs::path& path) { return IndexedFile(path, LEN, 1, 3); }
// 100 is the highest slot number: 1 to 100 can be used, and 0 or 101 gives "24" on a read or
// write.
RelativeFile relative_file(const fs::path& path) { return RelativeFile(path, LEN, 100); }

// A file made through the file layer itself, closed again.
void make_indexed(const fs::path& path, const std::vector<std::string>& records) {
    // A failed ASSERT leaves only this helper, not the test that called it, so the test then goes
    // on with a file that is missing or incomplete.
    IndexedFile f = indexed(path);
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    for (const auto& r : records) ASSERT_EQ(f.write(r), status::ok);
    ASSERT_EQ(f.close(), status::ok);
}

void make_relative(const fs::path& path, const std::vector<std::pair<std::uint32_t, std::string>>& records) {
    RelativeFile f = relative_file(path);
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    for (const auto& [n, r] : records) ASSERT_EQ(f.write(n, r), status::ok);
    ASSERT_EQ(f.close(), status::ok);
}

// Reads from where the file stands now, not from its beginning, and expects the scan to stop at
// end_of_file rather than at damage. After it the file is past its end: one more read_next gives
// "46" until a start or read sets a new place.
template <class File>
std::vector<std::string> scan(File& f) {
    std::vector<std::string> out;
    std::string r;
    Status s;
    while ((s = f.read_next(r)).ok()) out.push_back(r);
    EXPECT_EQ(s, status::end_of_file);
    return out;
}

// Opens the file a second time, so it sees what is committed and not what another open still holds
// back. Tests call it in the middle of a held change or an output for just this reason.
std::vector<std::string> records_of(const fs::path& path) {
    IndexedFile f = indexed(path);
    EXPECT_EQ(f.open(OpenMode::input), status::ok);
    auto out = scan(f);
    std::ignore = f.close();
    return out;
}

// ---- status cases ----

struct StatusCase {
    const char* name;
    // Null when the case wants the file to be missing.
    std::function<void(const fs::path&)> prepare;  // makes the file (or not)
    std::function<Status(const fs::path&)> act;    // the operation whose status is checked
    // Written as the two-digit text, so a mismatch is printed as digits.
    Status expected;
    bool on_disk = false;  // a case of the embedded engine's files on disk (bytes, permissions)
};

// A case gets its own directory, so nothing one case leaves behind can change the status of the
// next. Besides the status this checks that a failed operation did not touch the file.
void run_cases(const std::vector<StatusCase>& cases) {
    for (const auto& c : cases) {
        TempDir dir;
        if (c.on_disk && dir.on_database()) continue;
        fs::path file = dir / "FILE.DAT";
        if (c.prepare) c.prepare(file);
        // Taken after prepare and before act. A file that is missing or empty at this point leaves
        // nothing to compare, so such a case checks the status alone.
        std::string before = test::file_exists(file) ? read_bytes(file) : "";
        EXPECT_EQ(c.act(file).text(), c.expected.text()) << c.name;
        if (!c.expected.ok() && !before.empty()) {
            EXPECT_EQ(read_bytes(file), before) << c.name << ": the file changed";
        }
    }
}

void read_only(const fs::path& p) {
    fs::permissions(p, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
}

// seq(p) gives a file object that is not open, so a case which calls read_next or close on it
// directly gets "42". Cases that need an open file keep the object in a variable for the length of
// the lambda.
TEST(SequentialFile, StatusCases) {
    auto two_records = [](const fs::path& p) { write_bytes(p, rec("AAA") + rec("BBB"), LEN); };
    // 8 + 3 = 11 bytes, no multiple of the record length 8: the second record is cut short.
    auto wrong_size = [](const fs::path& p) { write_bytes(p, rec("AAA") + "xyz", LEN); };
    auto seq = [](const fs::path& p) { return SequentialFile(p, LEN); };
    std::string r;
    run_cases({
        {"input, missing", nullptr, [&](auto p) { return seq(p).open(OpenMode::input); }, "35"},
        {"extend, missing", nullptr, [&](auto p) { return seq(p).open(OpenMode::extend); }, "35"},
        {"input, size not a multiple", wrong_size, [&](auto p) { return seq(p).open(OpenMode::input); }, "98"},
        {"extend, size not a multiple", wrong_size, [&](auto p) { return seq(p).open(OpenMode::extend); }, "98"},
        {"extend, read-only", [&](auto p) { two_records(p), read_only(p); },
         [&](auto p) { return seq(p).open(OpenMode::extend); }, "37", true},
        {"output, read-only", [&](auto p) { two_records(p), read_only(p); },
         [&](auto p) { return seq(p).open(OpenMode::output); }, "37", true},
        {"input, read-only is fine", [&](auto p) { two_records(p), read_only(p); },
         [&](auto p) { return seq(p).open(OpenMode::input); }, "00", true},
        {"open twice", two_records,
         [&](auto p) {
             auto f = seq(p);
             // This open succeeds; the second one on the same object is what gives "41".
             std::ignore = f.open(OpenMode::input);
             return f.open(OpenMode::input);
         },
         "41"},
        {"read, not open", two_records, [&](auto p) { return seq(p).read_next(r); }, "42"},
        {"close, not open", two_records, [&](auto p) { return seq(p).close(); }, "42"},
        {"write in input", two_records,
         [&](auto p) {
             auto f = seq(p);
             std::ignore = f.open(OpenMode::input);
             return f.write(rec("CCC"));
         },
         "48"},
        {"write in io", two_records,
         [&](auto p) {
             auto f = seq(p);
             std::ignore = f.open(OpenMode::io);
             return f.write(rec("CCC"));
         },
         "48"},
        {"read in extend", two_records,
         [&](auto p) {
             auto f = seq(p);
             std::ignore = f.open(OpenMode::extend);
             return f.read_next(r);
         },
         "47"},
        {"read in output", two_records,
         [&](auto p) {
             auto f = seq(p);
             std::ignore = f.open(OpenMode::output);
             auto s = f.read_next(r);
             // A close here would put the empty output in the place of the two records, and
             // run_cases would report that the file changed.
             f.discard();
             return s;
         },
         "47"},
        {"write of a short record", two_records,
         [&](auto p) {
             auto f = seq(p);
             std::ignore = f.open(OpenMode::extend);
             // Three bytes where a record has eight. The write must refuse them whole, for records
             // lie back to back and a short one would shift those that follow.
             return f.write("AAA");
         },
         "44"},
        {"read after the end", two_records,
         [&](auto p) {
             auto f = seq(p);
             std::ignore = f.open(OpenMode::input);
             std::ignore = f.read_next(r);
             std::ignore = f.read_next(r);
             // The two records are used up, so the third read reports the end once; asking again
             // after that is an error of the caller and gives "46".
             EXPECT_EQ(f.read_next(r), status::end_of_file);
             return f.read_next(r);
         },
         "46"},
    });
}

TEST(SequentialFile, ReadsRecordsBackToBackAndExtendAppends) {
    TempDir dir;
    fs::path p = dir / "T.DAT";
    write_bytes(p, rec("AAA") + rec("BBB"), LEN);
    SequentialFile f(p, LEN);
    ASSERT_EQ(f.open(OpenMode::extend), status::ok);
    ASSERT_EQ(f.write(rec("CCC")), status::ok);
    EXPECT_EQ(read_bytes(p), rec("AAA") + rec("BBB") + rec("CCC")) << "an extend write reaches the file at once";
    ASSERT_EQ(f.close(), status::ok);
    ASSERT_EQ(f.open(OpenMode::input), status::ok);
    EXPECT_EQ(scan(f), (std::vector<std::string>{rec("AAA"), rec("BBB"), rec("CCC")}));
}

TEST(SequentialFile, OutputReplacesTheOldFileOnlyAtClose) {
    TempDir dir;
    fs::path p = dir / "T.DAT";
    write_bytes(p, rec("OLD"), LEN);
    SequentialFile f(p, LEN);
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    // 20000 records of 8 bytes are 160000 bytes, enough that a good part may have left memory
    // before the check. None of it may show under the old name.
    for (int i = 0; i < 20000; ++i) ASSERT_EQ(f.write(rec("NEW")), status::ok);
    EXPECT_EQ(read_bytes(p), rec("OLD"));
    f.discard();
    EXPECT_EQ(read_bytes(p), rec("OLD")) << "discard keeps the old file";
    EXPECT_FALSE(f.is_open());

    // The same object can be opened again after a discard.
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    ASSERT_EQ(f.write(rec("NEW")), status::ok);
    EXPECT_EQ(read_bytes(p), rec("OLD"));
    ASSERT_EQ(f.close(), status::ok);
    EXPECT_EQ(read_bytes(p), rec("NEW"));
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no new file left beside it";
}

// An output closed without a single write still makes its file, which is then empty.
TEST(SequentialFile, OutputCreatesAMissingFileAndAnEmptyOne) {
    TempDir dir;
    SequentialFile f(dir / "NEW.DAT", LEN);
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    ASSERT_EQ(f.close(), status::ok);
    EXPECT_EQ(read_bytes(dir / "NEW.DAT"), "");
}

// Turns the status text into a number, "34" into 34, since the function run under the file size
// limit can hand back only an int. The small numbers 1 to 3 are used beside it for steps that went
// wrong earlier.
int code_of(Status s) { return (s.text()[0] - '0') * 10 + (s.text()[1] - '0'); }

TEST(SequentialFile, ExtendOnAFullDiskLeavesNoPartialRecord) {
    TempDir dir;
    fs::path p = dir / "T.DAT";
    write_bytes(p, rec("AAA"));
    // The limit is 8 * 3 + 4 = 28 bytes. The file begins with 8, two writes bring it to 24, and
    // the third would need 32, so half of it could still fit. The file must end at 24 bytes all
    // the same.
    int code = with_file_size_limit(LEN * 3 + LEN / 2, [&] {
        SequentialFile f(p, LEN);
        if (!f.open(OpenMode::extend).ok()) return 1;
        for (int i = 0; i < 5; ++i) {
            Status s = f.write(rec("NEW"));
            if (!s.ok()) return code_of(s);
        }
        return 0;
    });
    EXPECT_EQ(code, 34);
    EXPECT_EQ(read_bytes(p), rec("AAA") + rec("NEW") + rec("NEW"));
}

TEST(SequentialFile, OutputOnAFullDiskKeepsTheOldFile) {
    TempDir dir;
    fs::path p = dir / "T.DAT";
    write_bytes(p, rec("OLD"), LEN);
    int code = with_file_size_limit(1000, [&] {
        SequentialFile f(p, LEN);
        if (!f.open(OpenMode::output).ok()) return 1;
        // The statuses are ignored because a write may be gathered first and fail later. Close
        // must report the full disk in either case and must not let the incomplete output replace
        // the old file.
        for (int i = 0; i < 20000; ++i) std::ignore = f.write(rec("NEW"));
        return code_of(f.close());
    });
    EXPECT_EQ(code, 34);
    EXPECT_EQ(read_bytes(p), rec("OLD"));
    EXPECT_FALSE(fs::exists(dir / ".T.DAT.new"));
}

// ---- indexed files ----

TEST(IndexedFile, StatusCases) {
    auto good = [](const fs::path& p) { make_indexed(p, {rec("AAA"), rec("BBB")}); };
    auto garbage = [](const fs::path& p) { write_bytes(p, std::string(4096, 'x') + "not a database"); };
    auto empty = [](const fs::path& p) { write_bytes(p, ""); };
    // Records of 9 bytes with the same key, so the record length alone differs from what the case
    // opens with.
    auto other_length = [](const fs::path& p) {
        IndexedFile f(p, LEN + 1, 1, 3);
        std::ignore = f.open(OpenMode::output), f.write(rec("AAA") + "x"), f.close();
    };
    // The same record length with the key at bytes 2 to 4, so the key position alone differs.
    auto other_key = [](const fs::path& p) {
        IndexedFile f(p, LEN, 2, 3);
        std::ignore = f.open(OpenMode::output), f.write(rec("AAA")), f.close();
    };
    auto a_relative_file = [](const fs::path& p) { make_relative(p, {{1, rec("AAA")}}); };
    // Makes the act of a case: open in mode m, run op, discard. A failed open is returned at once,
    // so cases that expect one pass nullptr for op; were such an open to succeed, calling the
    // empty function would throw.
    auto in = [](OpenMode m, std::function<Status(IndexedFile&)> op) {
        return [m, op](const fs::path& p) {
            IndexedFile f = indexed(p);
            Status opened = f.open(m);
            if (!opened.ok()) return opened;
            Status s = op(f);
            // Given up rather than closed, since closing a file opened for output would replace
            // the old records and trip the check for unchanged bytes.
            f.discard();
            return s;
        };
    };
    std::string r;
    auto write_ccc = [](IndexedFile& f) { return f.write(rec("CCC")); };
    auto rewrite_aaa = [](IndexedFile& f) { return f.rewrite(rec("AAA", "x")); };
    auto read_aaa = [&](IndexedFile& f) { return f.read("AAA", r); };
    run_cases({
        {"input, missing", nullptr, in(OpenMode::input, nullptr), "35"},
        {"io, missing", nullptr, in(OpenMode::io, nullptr), "35"},
        {"extend, missing", nullptr, in(OpenMode::extend, nullptr), "35"},
        {"input, garbage bytes", garbage, in(OpenMode::input, nullptr), "98", true},
        {"io, garbage bytes", garbage, in(OpenMode::io, nullptr), "98", true},
        {"input, empty file", empty, in(OpenMode::input, nullptr), "98", true},
        {"io, another record length", other_length, in(OpenMode::io, nullptr), "39"},
        {"input, another key", other_key, in(OpenMode::input, nullptr), "39"},
        {"input, a relative file", a_relative_file, in(OpenMode::input, nullptr), "39"},
        {"io, read-only", [&](auto p) { good(p), read_only(p); }, in(OpenMode::io, nullptr), "37", true},
        {"output, read-only", [&](auto p) { good(p), read_only(p); }, in(OpenMode::output, nullptr), "37", true},
        {"input, read-only is fine", [&](auto p) { good(p), read_only(p); }, in(OpenMode::input, read_aaa), "00", true},
        {"read, not open", good, [&](auto p) { return indexed(p).read("AAA", r); }, "42"},
        {"write in input", good, in(OpenMode::input, write_ccc), "48"},
        {"rewrite in input", good, in(OpenMode::input, rewrite_aaa), "49"},
        {"delete in input", good, in(OpenMode::input, [](auto& f) { return f.remove("AAA"); }), "49"},
        {"rewrite in extend", good, in(OpenMode::extend, rewrite_aaa), "49"},
        {"read in output", good, in(OpenMode::output, read_aaa), "47"},
        {"read in extend", good, in(OpenMode::extend, read_aaa), "47"},
        {"start in output", good, in(OpenMode::output, [](auto& f) { return f.start("AAA", StartMode::equal); }), "47"},
        {"short record", good, in(OpenMode::io, [](auto& f) { return f.write("AAA"); }), "44"},
        {"long record to rewrite", good, in(OpenMode::io, [](auto& f) { return f.rewrite(rec("AAA") + "x"); }), "44"},
        {"duplicate key", good, in(OpenMode::io, [](auto& f) { return f.write(rec("BBB", "other")); }), "22"},
        {"duplicate key in output", nullptr,
         in(OpenMode::output,
            [](auto& f) {
                // Nothing is in the file before, so the clash is with a record of this same output
                // that has not been closed yet.
                std::ignore = f.write(rec("BBB"));
                return f.write(rec("BBB"));
            }),
         "22"},
        {"rewrite of an absent key", good, in(OpenMode::io, [](auto& f) { return f.rewrite(rec("ZZZ")); }), "23"},
        {"delete of an absent key", good, in(OpenMode::io, [](auto& f) { return f.remove("ZZZ"); }), "23"},
        {"read of an absent key", good, in(OpenMode::input, [&](auto& f) { return f.read("ZZZ", r); }), "23"},
        {"read after the end", good,
         in(OpenMode::input,
            [&](auto& f) {
                // Uses up both records, so the next read is the first to meet the end.
                std::ignore = f.read_next(r), f.read_next(r);
                EXPECT_EQ(f.read_next(r), status::end_of_file);
                return f.read_next(r);
            }),
         "46"},
        {"read next after a failed start", good,
         in(OpenMode::input,
            [&](auto& f) {
                // No key is at or above "ZZZ". The failed start leaves no place to read from, not
                // the one the file had before, so read_next gives "46".
                EXPECT_EQ(f.start("ZZZ", StartMode::not_less), status::not_found);
                return f.read_next(r);
            }),
         "46"},
    });
}

// Keys that hold a zero byte are built with an explicit length, as a plain C string would end
// there. The literals after \xff are split because a hex escape goes on as long as hex digits
// follow, and the A would become part of it.
TEST(IndexedFile, KeysRunInByteOrder) {
    // Written out of order; key bytes 0x00, 0x20 and 0xFF must sort as unsigned bytes.
    std::vector<std::string> keys = {"A\xff"
                                     "A",
                                     "AAA",
                                     std::string("\0AA", 3),
                                     "A A",
                                     " AA",
                                     "\xff"
                                     "AA",
                                     std::string("A\0A", 3),
                                     "AA "};
    std::vector<std::string> records;
    for (const auto& k : keys) records.push_back(rec(k));
    TempDir d;
    make_indexed(d / "K.DAT", records);
    // By bytes in hex: 00 41 41, 20 41 41, 41 00 41, 41 20 41, 41 41 20, 41 41 41, 41 FF 41, FF 41
    // 41. With signed bytes FF would come before 00.
    std::vector<std::string> expected = {rec(std::string("\0AA", 3)),
                                         rec(" AA"),
                                         rec(std::string("A\0A", 3)),
                                         rec("A A"),
                                         rec("AA "),
                                         rec("AAA"),
                                         rec("A\xff"
                                             "A"),
                                         rec("\xff"
                                             "AA")};
    EXPECT_EQ(records_of(d / "K.DAT"), expected);
}

// Three records and one file object, not yet open, for tests about the place of a scan. The
// members are declared in the order they depend on each other: path is built from dir and file
// from path, and on the way out file is destroyed before the directory goes.
class IndexedScan : public ::testing::Test {
protected:
    void SetUp() override { make_indexed(path, {rec("100"), rec("200"), rec("300")}); }
    std::vector<std::string> rest() { return scan(file); }
    TempDir dir;
    fs::path path = dir / "S.DAT";
    IndexedFile file = indexed(path);
    std::string r;
};

// The cases share one open file, and a successful one leaves it past the end. So a start or read
// must also bring a finished scan back to life, as "not less 250" does after a scan and a failed
// start.
TEST_F(IndexedScan, StartsAndReadsSetWhereReadNextGoesOn) {
    ASSERT_EQ(file.open(OpenMode::io), status::ok);
    struct Case {
        const char* name;
        std::function<Status()> position;
        Status status;
        std::vector<std::string> then;
    } cases[] = {
        {"equal 200", [&] { return file.start("200", StartMode::equal); }, "00", {rec("200"), rec("300")}},
        {"equal 250", [&] { return file.start("250", StartMode::equal); }, "23", {}},
        {"not less 250", [&] { return file.start("250", StartMode::not_less); }, "00", {rec("300")}},
        {"not less 200", [&] { return file.start("200", StartMode::not_less); }, "00", {rec("200"), rec("300")}},
        {"not less past the end", [&] { return file.start("301", StartMode::not_less); }, "23", {}},
        {"not less before the first",
         [&] { return file.start("000", StartMode::not_less); },
         "00",
         {rec("100"), rec("200"), rec("300")}},
        {"equal on a leading part", [&] { return file.start("2", StartMode::equal); }, "00", {rec("200"), rec("300")}},
        {"read 100", [&] { return file.read("100", r); }, "00", {rec("200"), rec("300")}},
        {"read 300", [&] { return file.read("300", r); }, "00", {}},
    };
    for (auto& c : cases) {
        EXPECT_EQ(c.position().text(), c.status.text()) << c.name;
        // A failed start has no place, so read_next would give "46" where the scan expects
        // end_of_file.
        if (c.status.ok()) {
            EXPECT_EQ(rest(), c.then) << c.name;
        }
    }
}

// The scan keeps its place by key, not by count. After 100 is read, 150 is added ahead and 200 is
// taken away, so 150 and 300 remain.
TEST_F(IndexedScan, ChangesDuringAScanKeepItsPlace) {
    ASSERT_EQ(file.open(OpenMode::io), status::ok);
    ASSERT_EQ(file.read_next(r), status::ok);
    EXPECT_EQ(r, rec("100"));
    // Changes the record just read, which must neither bring it back into the scan nor end the
    // scan.
    ASSERT_EQ(file.rewrite(rec("100", "x")), status::ok);
    ASSERT_EQ(file.write(rec("150")), status::ok);
    ASSERT_EQ(file.remove("200"), status::ok);
    ASSERT_EQ(file.write(rec("050")), status::ok);  // behind the scan: not seen
    EXPECT_EQ(rest(), (std::vector<std::string>{rec("150"), rec("300")}));
    ASSERT_EQ(file.close(), status::ok);
    EXPECT_EQ(records_of(path), (std::vector<std::string>{rec("050"), rec("100", "x"), rec("150"), rec("300")}));
}

// One open reads while another writes. The writes must succeed although the reader stands in the
// middle of its scan, so reading may not keep the file locked between calls, and the reader must
// see a committed change in records it has not reached yet.
TEST_F(IndexedScan, AWriteThroughAnotherOpenOfTheSameFileDuringAScan) {
    IndexedFile other = indexed(path);
    ASSERT_EQ(file.open(OpenMode::input), status::ok);
    ASSERT_EQ(other.open(OpenMode::io), status::ok);
    ASSERT_EQ(file.read_next(r), status::ok);
    EXPECT_EQ(other.rewrite(rec("200", "y")), status::ok);
    EXPECT_EQ(rest(), (std::vector<std::string>{rec("200", "y"), rec("300")}));
    ASSERT_EQ(file.read("100", r), status::ok);
    EXPECT_EQ(other.remove("300"), status::ok);
    EXPECT_EQ(file.read("300", r), status::not_found) << "the reader sees the other's change";
    // From here the other's changes wait for its commit. The reader gets not_found for 400 until
    // then, rather than a lock error or a wait.
    other.hold_changes();
    EXPECT_EQ(other.write(rec("400")), status::ok);
    EXPECT_EQ(file.read("400", r), status::not_found) << "held changes are not seen before commit";
    EXPECT_EQ(other.commit(), status::ok);
    EXPECT_EQ(file.read("400", r), status::ok);
}

// Goes through one rollback and two ways to commit, by commit and by close. A mark is a named
// value stored with the records and held with them: it is rolled back or committed in the same
// step, so it can tell whether a batch got in.
TEST_F(IndexedScan, HeldChangesRollBackAndCommitWhole) {
    std::string before = read_bytes(path);
    ASSERT_EQ(file.open(OpenMode::io), status::ok);
    file.hold_changes();
    ASSERT_EQ(file.write(rec("400")), status::ok);
    ASSERT_EQ(file.rewrite(rec("100", "x")), status::ok);
    ASSERT_EQ(file.remove("200"), status::ok);
    ASSERT_EQ(file.set_mark("posting", "run 7"), status::ok);
    // The holder itself sees its own mark before any commit.
    EXPECT_EQ(file.mark("posting"), "run 7");
    file.rollback();
    EXPECT_EQ(file.mark("posting"), "");
    ASSERT_EQ(file.read("200", r), status::ok);
    ASSERT_EQ(file.close(), status::ok);
    EXPECT_EQ(read_bytes(path), before) << "a rolled back change leaves the file as it was";

    ASSERT_EQ(file.open(OpenMode::io), status::ok);
    file.hold_changes();
    ASSERT_EQ(file.write(rec("400")), status::ok);
    ASSERT_EQ(file.set_mark("posting", "run 8"), status::ok);
    EXPECT_EQ(records_of(path).size(), 3u) << "held changes are not in the file before commit";
    ASSERT_EQ(file.commit(), status::ok);
    EXPECT_EQ(records_of(path).size(), 4u);
    ASSERT_EQ(file.write(rec("500")), status::ok);
    EXPECT_EQ(records_of(path).size(), 5u) << "after commit, changes are committed one at a time";
    // Nothing is held now, so this rollback has nothing to undo, and the record 500, committed on
    // its own, stays.
    file.rollback();
    file.hold_changes();
    ASSERT_EQ(file.write(rec("600")), status::ok);
    ASSERT_EQ(file.close(), status::ok) << "close commits";
    EXPECT_EQ(records_of(path),
              (std::vector<std::string>{rec("100"), rec("200"), rec("300"), rec("400"), rec("500"), rec("600")}))
        << "marks never show among the records";
    // The mark was committed with record 400 and is still there after a close and a new open.
    ASSERT_EQ(file.open(OpenMode::input), status::ok);
    EXPECT_EQ(file.mark("posting"), "run 8");
}

TEST_F(IndexedScan, OutputKeepsTheOldFileUntilClose) {
    std::string before = read_bytes(path);
    ASSERT_EQ(file.open(OpenMode::output), status::ok);
    ASSERT_EQ(file.write(rec("900")), status::ok);
    EXPECT_EQ(records_of(path).size(), 3u) << "the old file stays readable and whole";
    file.discard();
    EXPECT_EQ(read_bytes(path), before);

    ASSERT_EQ(file.open(OpenMode::output), status::ok);
    ASSERT_EQ(file.write(rec("900")), status::ok);
    // A key below the one written before: an output takes keys in any order, and the file is still
    // read in key order.
    ASSERT_EQ(file.write(rec("800")), status::ok);
    EXPECT_EQ(read_bytes(path), before);
    ASSERT_EQ(file.close(), status::ok);
    EXPECT_EQ(records_of(path), (std::vector<std::string>{rec("800"), rec("900")}));
    EXPECT_FALSE(fs::exists(dir / ".S.DAT.new"));
}

TEST(IndexedFile, HeldBatchLostToAFullDiskCommitsNothing) {
    TempDir dir;
    fs::path path = dir / "BIG.DAT";
    auto big = [&] { return IndexedFile(path, 2000, 1, 3); };
    // The key is the record number in three bytes, highest first, so the byte order of the keys is
    // the order of the numbers.
    auto big_record = [](int i) {
        std::string r{static_cast<char>(i >> 16), static_cast<char>(i >> 8), static_cast<char>(i)};
        r.resize(2000, 'x');
        return r;
    };
    IndexedFile f = big();
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    ASSERT_EQ(f.write(big_record(1)), status::ok);
    ASSERT_EQ(f.close(), status::ok);
    // The batch outgrows the page cache, so the disk fills in the middle of it.
    int code = with_file_size_limit(fs::file_size(path) + 100000, [&] {
        IndexedFile f = big();
        if (!f.open(OpenMode::io).ok()) return 1;
        f.hold_changes();
        Status failed;
        int i = 2;
        // The limit leaves 100000 bytes of room, about 50 records of 2000 bytes, so the loop ends
        // early with a failure. Should it run to the end, 2 tells that the limit did not work.
        for (; i < 100000 && failed.ok(); ++i) failed = f.write(big_record(i));
        if (failed.ok()) return 2;
        // i has already moved past the record that failed, so this is a new one. It must get the
        // same failure, or the close could commit a batch with a hole in it.
        if (f.write(big_record(i)) != failed) return 3;  // no later part of the batch gets in
        return code_of(f.close());
    });
    EXPECT_EQ(code, 34);
    ASSERT_EQ(f.open(OpenMode::input), status::ok);
    std::string r;
    ASSERT_EQ(f.read_next(r), status::ok);
    EXPECT_EQ(r, big_record(1));
    EXPECT_EQ(f.read_next(r), status::end_of_file);
}

// The journal of a held change gathers its writes: one that meets a full disk fails the change
// all the same, and the file stays as it was.
TEST(IndexedFile, HeldChangeWhoseJournalMeetsAFullDiskCommitsNothing) {
    TempDir dir;
    fs::path path = dir / "BIG.DAT";
    auto big = [&] { return IndexedFile(path, 2000, 1, 3); };
    auto big_record = [](int i, char fill) {
        std::string r{'K', static_cast<char>(i >> 8), static_cast<char>(i)};
        r.resize(2000, fill);
        return r;
    };
    IndexedFile f = big();
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    // 300 records of 2000 bytes make 600000 bytes or more. Rewriting them all makes the journal
    // keep the old contents of about the whole file, twice what the limit allows.
    for (int i = 0; i < 300; ++i) ASSERT_EQ(f.write(big_record(i, 'o')), status::ok);
    ASSERT_EQ(f.close(), status::ok);
    const std::string before = read_bytes(path);
    // Every page goes to the journal, which outgrows the limit half way.
    int code = with_file_size_limit(before.size() / 2, [&] {
        IndexedFile f = big();
        if (!f.open(OpenMode::io).ok()) return 1;
        f.hold_changes();
        Status failed;
        for (int i = 0; i < 300 && failed.ok(); ++i) failed = f.rewrite(big_record(i, 'n'));
        Status closed = f.close();
        // Because the journal's writes are gathered, the full disk may show at a rewrite or not
        // until the close; the first failure counts.
        return code_of(failed.ok() ? closed : failed);
    });
    EXPECT_EQ(code, 34);
    // Compared inside EXPECT_TRUE, so a mismatch does not print two files of over half a million
    // bytes.
    EXPECT_TRUE(read_bytes(path) == before) << "the file is as it was";
}

// How many descriptors of this process hold a file of `dir` whose name is gone.
int descriptors_of_deleted_files(const fs::path& dir) {
    int held = 0;
    // On Linux the entries here are links to what the descriptors have open, and the target of a
    // file whose name was removed ends in " (deleted)".
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        // An entry that cannot be read, such as a descriptor closed in the meantime, is passed
        // over.
        std::string target = fs::read_symlink(entry.path(), ec).string();
        if (!ec && target.starts_with(dir.string()) && target.ends_with(" (deleted)")) ++held;
    }
    return held;
}

// Waits (10 s at most) until no descriptor holds a file of `dir` whose name is gone.
bool deleted_files_let_go(const fs::path& dir) {
    for (int i = 0; i < 10000; ++i) {
        if (descriptors_of_deleted_files(dir) == 0) return true;
        ::usleep(1000);
    }
    return false;
}

// The space of a large journal deleted by its commit, and of a file that a batch on a copy
// replaced, is freed beside the run: the name is gone when the commit returns, and the process
// holds nothing of either once that is done.
TEST(IndexedFile, ACommitLeavesNoJournalAndInTheEndHoldsNothingOfWhatItDeletedOrReplaced) {
    TempDir dir;
    fs::path path = dir / "BIG.DAT";
    auto big_record = [](int i, char fill) {
        std::string r{'K', static_cast<char>(i >> 8), static_cast<char>(i)};
        r.resize(2000, fill);
        return r;
    };
    IndexedFile f(path, 2000, 1, 3);
    ASSERT_EQ(f.open(OpenMode::output), status::ok);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(f.write(big_record(i, 'o')), status::ok);
    ASSERT_EQ(f.close(), status::ok);
    // The output above may itself leave something to let go of, so wait until that is done before
    // the cases are measured.
    ASSERT_TRUE(deleted_files_let_go(dir.path()));

    struct Case {
        bool alone;  // a batch of a run that has the file alone: on a copy
        char fill;
    };
    // The two rounds write different fill letters, so the read after the commit can tell this
    // round's records from those of the output or of the round before.
    for (Case c : {Case{false, 'j'}, Case{true, 'c'}}) {
        SCOPED_TRACE(c.alone ? "on a copy" : "under the journal");
        ASSERT_EQ(f.open(OpenMode::io), status::ok);
        if (c.alone)
            f.hold_changes_alone(1000);
        else
            f.hold_changes();
        EXPECT_EQ(f.held_on_copy(), c.alone);
        for (int i = 0; i < 1000; ++i) ASSERT_EQ(f.rewrite(big_record(i, c.fill)), status::ok);
        ASSERT_EQ(f.commit(), status::ok);
        EXPECT_FALSE(fs::exists(path.string() + "-journal"));
        EXPECT_FALSE(fs::exists(dir / ".BIG.DAT.new"));
        std::string r;
        // Only the first three bytes are used, so the blank as fill does not matter. Record 999
        // has the key K, 3, 231, as 999 = 3 * 256 + 231.
        ASSERT_EQ(f.read(big_record(999, ' ').substr(0, 3), r), status::ok);
        EXPECT_EQ(r, big_record(999, c.fill));
        ASSERT_EQ(f.close(), status::ok);
        EXPECT_TRUE(deleted_files_let_go(dir.path()));
    }
}

// The first status other than "00" that a scan of the whole file meets.
Status scan_status(IndexedFile& f) {
    std::string r;
    Status s;
    while ((s = f.read_next(r)).ok()) {
    }
    return s;
}

TEST(IndexedFile, DamagedContents) {
    TempDir dir;
    fs::path p = dir / "D.DAT";
    make_indexed(p, {rec("AAA"), rec("BBB"), rec("CCC")});
    test::put_damaged_record(p, "BBB", "AAA");
    IndexedFile f = indexed(p);
    ASSERT_EQ(f.open(OpenMode::input), status::ok);
    std::string r;
    EXPECT_EQ(f.read("BBB", r), status::damaged) << "a record of another length inside";
    EXPECT_EQ(f.read("AAA", r), status::ok);
    // Reading AAA set the scan's place behind it, so the next record is the damaged BBB. The scan
    // has to report it, not pass over it.
    EXPECT_EQ(f.read_next(r), status::damaged);
    std::ignore = f.close();
    if (dir.on_database()) return;  // no pages of its own

    // Pages overwritten in the middle of a bigger file.
    std::vector<std::string> many;
    for (int i = 0; i < 3000; ++i) many.push_back(rec(std::string{'K', char(i >> 8), char(i)}));
    make_indexed(p, many);
    std::string bytes = read_bytes(p);
    ASSERT_GT(bytes.size(), 5 * 4096u);
    // Starts at the third page, so the beginning of the file stays readable, and overwrites the
    // first 64 bytes of that page and of those after it.
    for (std::size_t i = 2 * 4096; i < bytes.size(); i += 4096) bytes.replace(i, 64, std::string(64, '\x5a'));
    write_bytes(p, bytes);
    Status opened = f.open(OpenMode::input);
    // The damage may be found by the open or later by the scan; both count, as long as it does not
    // pass for the end of the file.
    EXPECT_EQ(opened.ok() ? scan_status(f) : opened, status::damaged);
}

TEST(IndexedFile, MovesWhileOpen) {
    TempDir dir;
    make_indexed(dir / "M.DAT", {rec("AAA"), rec("BBB")});
    auto opened = [&] {
        IndexedFile f = indexed(dir / "M.DAT");
        EXPECT_EQ(f.open(OpenMode::io), status::ok);
        return f;
    };
    IndexedFile f = opened();
    std::string r;
    ASSERT_EQ(f.read_next(r), status::ok);
    // The move takes along the open file and the place of its scan: g goes on with BBB, while f is
    // left closed and answers not_open.
    IndexedFile g = std::move(f);
    EXPECT_FALSE(f.is_open());
    EXPECT_EQ(f.read_next(r), status::not_open);
    ASSERT_EQ(g.read_next(r), status::ok);
    EXPECT_EQ(r, rec("BBB"));
    g.hold_changes();
    ASSERT_EQ(g.write(rec("CCC")), status::ok);
    // The object moved in is not open; what matters is that g lets go of its old file, and the
    // held CCC must be committed by that.
    g = indexed(dir / "M.DAT");  // destroying an open file commits
    EXPECT_EQ(records_of(dir / "M.DAT").size(), 3u);
}

// A file made when keys were kept as BLOBs (user_version 0) gets TEXT keys when it is opened,
// as a file made now keeps them, and is read and changed as before, in byte order.
TEST(IndexedFile, AFileOfBlobKeysIsConvertedToTextKeysWhenOpened) {
    TempDir dir;
    fs::path p = dir / "O.DAT";
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(p.c_str(), &db), SQLITE_OK);
    // Builds the old layout by hand. The second key begins with FF, which is not valid UTF-8, so
    // the conversion must keep bytes that are no proper text. The records are 8 bytes long, as the
    // layout row says.
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE layout(organisation TEXT NOT NULL, record_length INTEGER NOT NULL,"
                           " key_position INTEGER NOT NULL, key_length INTEGER NOT NULL);"
                           "CREATE TABLE marks(name TEXT PRIMARY KEY, value BLOB NOT NULL) WITHOUT ROWID;"
                           "CREATE TABLE records(key BLOB PRIMARY KEY, record BLOB NOT NULL) WITHOUT ROWID;"
                           "INSERT INTO layout VALUES('indexed', 8, 1, 3);"
                           "INSERT INTO records VALUES(CAST('BBB' AS BLOB), CAST('BBB.....' AS BLOB)),"
                           " (x'ff4141', x'ff4141' || CAST('.....' AS BLOB));",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    IndexedFile f = indexed(p);
    // The conversion happens in this open, so the calls after it already work with TEXT keys.
    ASSERT_EQ(f.open(OpenMode::io), status::ok);
    std::string r;
    ASSERT_EQ(f.read("BBB", r), status::ok);
    ASSERT_EQ(f.write(rec("AAA")), status::ok);
    ASSERT_EQ(f.rewrite(rec("BBB", "x")), status::ok);
    // "B" is only the beginning of a key. The start has to find BBB by it in the converted file as
    // in a new one.
    ASSERT_EQ(f.start("B", StartMode::equal), status::ok);
    ASSERT_EQ(f.read_next(r), status::ok);
    EXPECT_EQ(r, rec("BBB", "x"));
    ASSERT_EQ(f.close(), status::ok);
    EXPECT_EQ(records_of(p), (std::vector<std::string>{rec("AAA"), rec("BBB", "x"),
                                                       rec("\xff"
                                                           "AA")}));
    // Asks SQLite directly, past the file layer, and gives back the first column of the last row,
    // or an empty text for NULL.
    auto answer = [](const fs::path& file, const char* query) {
        sqlite3* db = nullptr;
        std::string text;
        sqlite3_open(file.c_str(), &db);
        sqlite3_exec(
            db, query,
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] ? values[0] : "";
                return 0;
            },
            &text, nullptr);
        sqlite3_close(db);
        return text;
    };
    // The distinct types of all keys joined together: a single "text" means that no key was left
    // as a BLOB, neither an old one nor the one written since.
    EXPECT_EQ(answer(p, "SELECT group_concat(DISTINCT typeof(key)) FROM records"), "text");
    EXPECT_EQ(answer(p, "PRAGMA user_version"), "1");
    EXPECT_EQ(answer(p, "SELECT type FROM pragma_table_info('records') WHERE name = 'key'"), "TEXT");
}

// ---- a batch of a run that has the file alone ----

// A file of several pages: 4000 records of keys "K" + two bytes.
std::vector<std::string> many_records() {
    std::vector<std::string> records;
    for (int i = 0; i < 4000; ++i) records.push_back(rec(std::string{'K', char(i >> 8), char(i)}, "old"));
    return records;
}

// Makes a file of 4000 records and works out beforehand what the batch must leave, so a test can
// compare with the exact old bytes or the exact new records. The number given to
// hold_changes_alone is the expected count of changes, by which the file chooses between a copy
// and the journal.
class BatchAlone : public ::testing::Test {
protected:
    void SetUp() override {
        make_indexed(path, many_records());
        ::chmod(path.c_str(), 0640);
        before = read_bytes(path);
        expected = many_records();
        // expected is built step for step as change() works: the first record rewritten, the
        // second removed, ZZZ added. It belongs at the end because Z sorts after the K with which
        // the other keys begin.
        expected.front() = rec(expected.front().substr(0, 3), "new");
        expected.erase(expected.begin() + 1);
        expected.push_back(rec("ZZZ"));
    }
    // The batch: a record rewritten, one removed, one written.
    void change(IndexedFile& f) {
        ASSERT_EQ(f.rewrite(expected.front()), status::ok);
        ASSERT_EQ(f.remove(many_records()[1].substr(0, 3)), status::ok);
        ASSERT_EQ(f.write(rec("ZZZ")), status::ok);
    }
    // The work file's name: a dot before the file's own name and ".new" behind it, the same
    // pattern an output uses.
    fs::path copy() const { return dir / ".B.DAT.new"; }

    TempDir dir;
    fs::path path = dir / "B.DAT";
    std::string before;
    std::vector<std::string> expected;
};

TEST_F(BatchAlone, ALargeBatchIsMadeOnACopyThatTakesTheFilesPlaceAtCommit) {
    IndexedFile f = indexed(path);
    ASSERT_EQ(f.open(OpenMode::io), status::ok);
    f.hold_changes_alone(4000);
    EXPECT_TRUE(f.held_on_copy());
    change(f);
    EXPECT_TRUE(fs::exists(copy()));
    EXPECT_EQ(read_bytes(path), before) << "the file itself is untouched before the commit";
    ASSERT_EQ(f.commit(), status::ok);
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_EQ(records_of(path), expected);
    EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640)) << "the file keeps its permissions";

    // The file stays open on what now has its name: a change is committed at once again, and
    // a batch rolled back leaves it as it was.
    ASSERT_EQ(f.write(rec("ZZY")), status::ok);
    // ZZY sorts just before ZZZ, the last record.
    expected.insert(expected.end() - 1, rec("ZZY"));
    EXPECT_EQ(records_of(path), expected);
    std::string committed = read_bytes(path);
    f.hold_changes_alone(4000);
    ASSERT_EQ(f.write(rec("ZZX")), status::ok);
    f.rollback();
    EXPECT_FALSE(fs::exists(copy()));
    EXPECT_EQ(read_bytes(path), committed);
    ASSERT_EQ(f.close(), status::ok);
}

// A copy when the journal would write as much: a page to the journal and one to the file for
// each change, against every page of the file copied.
TEST_F(BatchAlone, TheCopyIsTakenWhenTheJournalWouldWriteAsMuchAsACopy) {
    const std::size_t pages = fs::file_size(path) / 4096;
    ASSERT_GT(pages, 10u);
    // With 20 pages, 10 changes cost the journal 10 * 2 = 20 page writes, as many as the copy, so
    // the copy is taken; 9 changes cost 18 and stay with the journal. Adding 1 before halving
    // rounds up for an odd number of pages.
    for (auto [changes, on_copy] : {std::pair{(pages + 1) / 2, true}, std::pair{pages / 2 - 1, false}}) {
        IndexedFile f = indexed(path);
        ASSERT_EQ(f.open(OpenMode::io), status::ok);
        f.hold_changes_alone(changes);
        EXPECT_EQ(f.held_on_copy(), on_copy) << changes << " changes in a file of " << pages << " pages";
        // Nothing was changed, and the rollback keeps it so: the second round measures a file of
        // the same size.
        f.rollback();
        ASSERT_EQ(f.close(), status::ok);
    }
}

TEST_F(BatchAlone, ASmallBatchOrAFileOpenTwiceIsHeldUnderTheJournal) {
    IndexedFile f = indexed(path);
    IndexedFile other = indexed(path);
    ASSERT_EQ(f.open(OpenMode::io), status::ok);
    // One change is announced and change() then makes three. The number steers the choice and sets
    // no limit on the batch.
    f.hold_changes_alone(1);
    EXPECT_FALSE(f.held_on_copy());
    change(f);
    EXPECT_FALSE(fs::exists(copy()));
    ASSERT_EQ(f.commit(), status::ok);
    EXPECT_EQ(records_of(path), expected);

    ASSERT_EQ(other.open(OpenMode::input), status::ok);
    // The count alone would call for a copy, but the other open would go on reading the replaced
    // file and miss the commit. So the journal is used, and the other open finds ZZY afterwards.
    f.hold_changes_alone(4000);
    ASSERT_EQ(f.write(rec("ZZY")), status::ok);
    EXPECT_FALSE(fs::exists(copy())) << "another connection of this process would not see a copy";
    ASSERT_EQ(f.commit(), status::ok);
    std::string r;
    EXPECT_EQ(other.read("ZZY", r), status::ok);
}

TEST_F(BatchAlone, ACopyThatFindsTheDiskFullCostsTheWholeBatch) {
    // Half the file's size: the copy cannot be finished. hold_changes_alone itself gives no status
    // here, so the failure has to come out at the first write and again, unchanged, at the commit.
    int code = with_file_size_limit(before.size() / 2, [&] {
        IndexedFile f = indexed(path);
        if (!f.open(OpenMode::io).ok()) return 1;
        f.hold_changes_alone(4000);
        Status written = f.write(rec("ZZZ"));
        if (written.ok()) return 2;
        Status committed = f.commit();
        if (committed != written) return 3;
        return code_of(committed);
    });
    EXPECT_EQ(code, 34);
    EXPECT_EQ(read_bytes(path), before);
    EXPECT_FALSE(fs::exists(copy()));
}

// Stopped dead before any of its file operations, the run leaves the file whole: as it was, or
// with the whole batch. A copy left behind is the next batch's to replace.
TEST_F(BatchAlone, StoppedAtAnyFileOperationTheFileIsOldOrNewWhole) {
    int stops = 0;
    // n is the operation before which the child is stopped. It grows until a child gets through
    // its whole batch, so the test finds the number of operations itself.
    for (std::int64_t n = 1;; ++n) {
        make_indexed(path, many_records());
        pid_t child = ::fork();
        // The child leaves through _exit, which runs no destructors; otherwise its copy of the
        // fixture would remove the directory the parent still needs.
        if (child == 0) {
            fault::stop_at(n);
            IndexedFile f = indexed(path);
            std::ignore = f.open(OpenMode::io);
            f.hold_changes_alone(4000);
            change(f);
            std::ignore = f.commit();
            std::ignore = f.close();
            ::_exit(0);
        }
        int wstatus = 0;
        ::waitpid(child, &wstatus, 0);
        // The child ended by itself, so there is no operation number n and the stops are used up.
        if (WIFEXITED(wstatus)) break;
        ++stops;
        std::vector<std::string> left = records_of(path);
        EXPECT_TRUE(left == many_records() || left == expected) << "stopped before operation " << n;
        // When the batch is already in, running it again would fail, as the record it removes is
        // gone. Only a file that is still old gets the second run, which must cope with whatever
        // copy the stopped one left.
        if (left != many_records()) continue;
        IndexedFile f = indexed(path);
        ASSERT_EQ(f.open(OpenMode::io), status::ok);
        f.hold_changes_alone(4000);
        change(f);
        ASSERT_EQ(f.commit(), status::ok);
        EXPECT_EQ(records_of(path), expected) << "run again after a stop before operation " << n;
    }
    // Guards the test itself: if the stops did not work, the first child would run through and the
    // loop would prove nothing.
    EXPECT_GE(stops, 6);
}

// A copy's background sync tells at the end whether every sync it made succeeded: the commit's
// own sync would not see a failure again.
TEST(BackgroundSync, TellsAtTheEndWhetherEverySyncSucceeded) {
    TempDir dir;
    write_bytes(dir / "W.DAT", std::string(100000, 'x'));
    file_support::BackgroundSync file(dir / "W.DAT");
    file.request();
    file.request();
    EXPECT_EQ(file.finish(), status::ok);

    file_support::BackgroundSync device("/dev/null");  // a device that cannot be synced
    device.request();
    // The request gives no status, so the failure must be kept until finish.
    EXPECT_TRUE(device.finish().hard_error());
    // The same device without a request finishes well, so the failure above comes from the sync
    // and not from opening the device.
    file_support::BackgroundSync unused("/dev/null");
    EXPECT_EQ(unused.finish(), status::ok) << "nothing was asked for";
}

// ---- relative files ----

TEST(RelativeFile, NumbersSlotsAndRange) {
    TempDir dir;
    fs::path p = dir / "R.DAT";
    // The slots are filled out of order, 7 before 2, and most stay empty; the scan below must
    // still go by number.
    make_relative(p, {{7, rec("SEV")}, {2, rec("TWO")}, {100, rec("HUN")}});
    RelativeFile f = relative_file(p);
    ASSERT_EQ(f.open(OpenMode::io), status::ok);
    std::string r;
    std::uint32_t n = 0;
    struct Case {
        const char* name;
        std::function<Status()> act;
        Status expected;
    } cases[] = {
        {"read an empty slot", [&] { return f.read(3, r); }, "23"},
        {"read 0", [&] { return f.read(0, r); }, "24"},
        {"read above the last number", [&] { return f.read(101, r); }, "24"},
        {"write 0", [&] { return f.write(0, rec("X")); }, "24"},
        {"write above the last number", [&] { return f.write(101, rec("X")); }, "24"},
        {"write a slot in use", [&] { return f.write(7, rec("X")); }, "22"},
        {"rewrite an empty slot", [&] { return f.rewrite(8, rec("X")); }, "23"},
        {"delete an empty slot", [&] { return f.remove(8); }, "23"},
        {"short record", [&] { return f.write(9, "X"); }, "44"},
        {"start past the last record", [&] { return f.start(101); }, "23"},
    };
    // A slot number outside 1 to 100 gives "24" before the slot is looked at. start differs: it
    // searches for a record at or after the number, so 101 finds none and gives "23".
    for (auto& c : cases) EXPECT_EQ(c.act().text(), c.expected.text()) << c.name;

    // 0 is no slot, yet a start there is allowed and finds the first record in use, number 2.
    ASSERT_EQ(f.start(0), status::ok);
    ASSERT_EQ(f.read_next(r, &n), status::ok);
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(f.read_next(r, &n), status::ok);
    EXPECT_EQ(n, 7u) << "empty slots are passed over";
    EXPECT_EQ(r, rec("SEV"));
    ASSERT_EQ(f.start(8), status::ok);
    ASSERT_EQ(f.read_next(r, &n), status::ok);
    EXPECT_EQ(n, 100u);
    ASSERT_EQ(f.read(2, r), status::ok);
    ASSERT_EQ(f.read_next(r, &n), status::ok);
    EXPECT_EQ(n, 7u) << "a read sets where read_next goes on";
    // Slot 7 is emptied and slot 3 filled, so the scan after the new open must show 2, 3 and 100,
    // with the new data in 100.
    ASSERT_EQ(f.remove(7), status::ok);
    ASSERT_EQ(f.write(3, rec("THR")), status::ok);
    ASSERT_EQ(f.rewrite(100, rec("HUN", "x")), status::ok);
    ASSERT_EQ(f.close(), status::ok);

    ASSERT_EQ(f.open(OpenMode::input), status::ok);
    std::vector<std::pair<std::uint32_t, std::string>> all;
    while (f.read_next(r, &n).ok()) all.emplace_back(n, r);
    EXPECT_EQ(
        all,
        (std::vector<std::pair<std::uint32_t, std::string>>{{2, rec("TWO")}, {3, rec("THR")}, {100, rec("HUN", "x")}}));
}

TEST(RelativeFile, DamagedAndForeignFiles) {
    TempDir dir;
    if (!dir.on_database()) {  // bytes on disk that begin as an SQLite file's
        write_bytes(dir / "G.DAT", "SQLite format 3" + std::string(200, '\x01'));
        EXPECT_EQ(relative_file(dir / "G.DAT").open(OpenMode::input), status::damaged);
    }
    make_indexed(dir / "I.DAT", {rec("AAA")});
    EXPECT_EQ(relative_file(dir / "I.DAT").open(OpenMode::io), status::wrong_length);
    // Here both the kind of file and the record length differ, and the status is the same as for
    // the kind alone.
    EXPECT_EQ(RelativeFile(dir / "I.DAT", LEN + 1, 9).open(OpenMode::io), status::wrong_length);
    EXPECT_EQ(relative_file(dir / "NONE.DAT").open(OpenMode::io), status::missing_file);
}

// ---- utilities ----

TEST(FileUtilities, UpperCaseExistsDeleteRename) {
    std::string s = "abz AZ 09 \xe9";
    upper_case(s);
    // Only the letters a to z change. The byte E9, a letter in some character sets, stays as it
    // is.
    EXPECT_EQ(s, "ABZ AZ 09 \xe9");
    TempDir dir;
    write_bytes(dir / "A", "a");
    EXPECT_TRUE(file_exists(dir / "A"));
    EXPECT_FALSE(file_exists(dir / "B"));
    EXPECT_TRUE(rename_file(dir / "A", dir / "B"));
    // A was renamed away in the step before, so there is nothing left to rename.
    EXPECT_FALSE(rename_file(dir / "A", dir / "C"));
    EXPECT_EQ(read_bytes(dir / "B"), "a");
    EXPECT_TRUE(delete_file(dir / "B"));
    EXPECT_FALSE(file_exists(dir / "B"));
    EXPECT_TRUE(delete_file(dir / "B")) << "a file that is not there is gone";
}

}  // namespace
}  // namespace krv

namespace krv {
namespace {

// A symbolic link planted under a work file's name cannot send an output elsewhere.
TEST(RecordFiles, AWorkFileNeverWritesThroughAPlantedLink) {
    test::TempDir dir;
    test::write_bytes(dir / "target.txt", "KEEP");
    // The links stand at the very names under which the two outputs build their work files. An
    // open that followed them would empty or overwrite target.txt.
    std::filesystem::create_symlink(dir / "target.txt", dir / ".STATIC.DAT.new");
    std::filesystem::create_symlink(dir / "target.txt", dir / ".ARBILL.DAT.new");
    SequentialFile sequential(dir / "STATIC.DAT", 4);
    ASSERT_EQ(sequential.open(OpenMode::output), status::ok);
    ASSERT_EQ(sequential.write("ABCD"), status::ok);
    ASSERT_EQ(sequential.close(), status::ok);
    IndexedFile indexed(dir / "ARBILL.DAT", 4, 1, 2);
    ASSERT_EQ(indexed.open(OpenMode::output), status::ok);
    ASSERT_EQ(indexed.write("ABCD"), status::ok);
    ASSERT_EQ(indexed.close(), status::ok);
    EXPECT_EQ(test::read_bytes(dir / "target.txt"), "KEEP");
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), "ABCD");
    // Had the link been kept and renamed into place, the data file itself would now be a link to
    // target.txt.
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "STATIC.DAT"));
    EXPECT_FALSE(std::filesystem::is_symlink(dir / "ARBILL.DAT"));
}

}  // namespace
}  // namespace krv
