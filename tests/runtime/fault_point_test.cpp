// The fault point: which file operations it counts, what a failed operation leaves, and that a
// stop ends the process with the files as the operations before it left them.
#include "runtime/fault_point.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "runtime/print_file.h"
#include "runtime/record_file.h"
#include "runtime/utility.h"
#include "tests/support/fixture.h"

namespace krv {
namespace {

using test::read_bytes;
using test::TempDir;
using test::write_bytes;
namespace fs = std::filesystem;

// Records are four bytes: a key byte and three more, so "a111" is the record with key "a", and the
// reads and removes below pass just that one letter.
constexpr std::size_t LEN = 4;

IndexedFile indexed(const fs::path& path) { return IndexedFile(path, LEN, 1, 1); }

// Gives the records in the order read_next returns them. A file that will not open gives the one
// entry "cannot open", so a comparison shows that text instead of passing for an empty file.
std::vector<std::string> records_of(const fs::path& path) {
    IndexedFile file = indexed(path);
    std::vector<std::string> records;
    if (!file.open(OpenMode::input).ok()) return {"cannot open"};
    for (std::string r; file.read_next(r).ok();) records.push_back(r);
    std::ignore = file.close();
    return records;
}

// Its open, writes and close are counted operations too, so it has to run before a fault is set or
// counting begins; otherwise it would use up the numbers the test relies on. A failed ASSERT here
// leaves only this helper, not the test that called it.
void make_indexed(const fs::path& path, const std::vector<std::string>& records) {
    IndexedFile file = indexed(path);
    ASSERT_EQ(file.open(OpenMode::output), status::ok);
    for (const auto& r : records) ASSERT_EQ(file.write(r), status::ok);
    ASSERT_EQ(file.close(), status::ok);
}

std::vector<std::string> texts(const std::vector<fault::Event>& events) {
    std::vector<std::string> t;
    for (const auto& e : events) t.push_back(e.text());
    return t;
}

// Clears the fault on every way out of the scope, the early return of a failed ASSERT included, so
// that no later test in the process meets a fault left set.
struct Cleared {
    ~Cleared() { fault::clear(); }
};

TEST(FaultPoint, CountsTheOperationsThatChangeAFileAndNothingElse) {
    TempDir dir;
    make_indexed(dir / "I.DAT", {"a111"});
    write_bytes(dir / "S.DAT", "s111");
    Cleared cleared;
    // Counting starts after the files are made, so the first event is the open for input-output
    // further down. The open, read and close for input just below leave no event.
    fault::count();
    {
        IndexedFile in = indexed(dir / "I.DAT");
        std::string r;
        std::ignore = in.open(OpenMode::input);
        std::ignore = in.read("a", r);
        std::ignore = in.close();

        IndexedFile io = indexed(dir / "I.DAT");
        std::ignore = io.open(OpenMode::io);
        io.hold_changes();
        std::ignore = io.write("b222");
        std::ignore = io.rewrite("a333");
        std::ignore = io.remove("b");
        std::ignore = io.set_mark("m", "1");
        std::ignore = io.commit();
        std::ignore = io.commit();  // nothing held: nothing to do
        // The second change is held and rolled back: its write is counted although it never
        // reaches the file, while hold_changes and rollback are not counted.
        io.hold_changes();
        std::ignore = io.write("c444");
        io.rollback();
        std::ignore = io.close();

        SequentialFile seq(dir / "S.DAT", LEN);
        std::ignore = seq.open(OpenMode::input);
        std::ignore = seq.read_next(r);
        std::ignore = seq.close();
        std::ignore = seq.open(OpenMode::extend);
        std::ignore = seq.write("s222");
        std::ignore = seq.close();
        SequentialFile out(dir / "O.DAT", LEN);
        std::ignore = out.open(OpenMode::output);
        // The open of O.DAT is counted but the discard is not, so O.DAT has a single event in the
        // list.
        out.discard();

        PrintFile printer(dir / "LPT1");
        std::ignore = printer.open();
        std::ignore = printer.write_after(1, "LINE");
        std::ignore = printer.eject();
        std::ignore = printer.close();

        // The rename and the link are listed under their first path, the existing name: S.DAT,
        // then T.DAT.
        rename_file(dir / "S.DAT", dir / "T.DAT");
        link_file(dir / "T.DAT", dir / "U.DAT");
        // S.DAT held "s111s222" when it was renamed. U.DAT is a second name of the same file, so
        // cutting it to 4 bytes leaves "s111" under T.DAT too, and deleting U.DAT takes away only
        // that name.
        set_file_size(dir / "U.DAT", 4);
        sync_to_disk(dir / "U.DAT");
        delete_file(dir / "U.DAT");
        file_exists(dir / "T.DAT");
    }
    // Clearing ends the counting but keeps the list of events, which is read just after.
    fault::clear();
    EXPECT_EQ(
        texts(fault::events()),
        (std::vector<std::string>{"open I.DAT",        "write I.DAT",      "rewrite I.DAT",       "remove I.DAT",
                                  "set_mark I.DAT",    "commit I.DAT",     "write I.DAT",         "close I.DAT",
                                  "open S.DAT",        "write S.DAT",      "close S.DAT",         "open O.DAT",
                                  "print_open LPT1",   "print_write LPT1", "print_write LPT1",    "print_close LPT1",
                                  "rename_file S.DAT", "link_file T.DAT",  "set_file_size U.DAT", "sync_to_disk U.DAT",
                                  "delete_file U.DAT"}));
    // a111 was rewritten as a333, b222 was written and removed within the same change, and c444
    // was rolled back, so one record is left.
    EXPECT_EQ(records_of(dir / "I.DAT"), (std::vector<std::string>{"a333"}));
    EXPECT_EQ(read_bytes(dir / "T.DAT"), "s111") << "cut back through its second name U.DAT";
}

// Each failure is the operation's alone: the file holds what the other operations left, the
// way a real failure of that operation would leave it.
TEST(FaultPoint, AFailedOperationDoesNothingAndTheFileStaysWhole) {
    struct Case {
        const char* what;
        // Counted from 1, starting at the fail_at call. In the first case the open is 1, the write
        // of b222 is 2 and the write of c333 is 3; hold_changes takes no number.
        std::int64_t fail_at;
        std::function<Status(const TempDir&)> run;  // gives the status of its last operation
        Status last;
        std::vector<std::string> left;  // the records of I.DAT
    };
    const std::vector<std::string> old{"a111"};
    const Case cases[] = {
        {"a write of held changes; the others are committed",
         3,
         [](const TempDir& dir) {
             IndexedFile f = indexed(dir / "I.DAT");
             std::ignore = f.open(OpenMode::io);
             f.hold_changes();
             std::ignore = f.write("b222");
             EXPECT_EQ(f.write("c333"), status::disk_full);
             std::ignore = f.write("d444");
             return f.close();
         },
         status::ok,
         {"a111", "b222", "d444"}},
        {"the commit: nothing of the held changes stays", 3,
         [](const TempDir& dir) {
             IndexedFile f = indexed(dir / "I.DAT");
             std::ignore = f.open(OpenMode::io);
             f.hold_changes();
             std::ignore = f.write("b222");
             return f.commit();
         },
         status::disk_full, old},
        {"the close of held changes", 3,
         [](const TempDir& dir) {
             // The open is 1, the rewrite 2 and the close 3. The failed close drops the rewrite,
             // yet the file counts as closed afterwards.
             IndexedFile f = indexed(dir / "I.DAT");
             std::ignore = f.open(OpenMode::io);
             f.hold_changes();
             std::ignore = f.rewrite("a999");
             Status closed = f.close();
             EXPECT_FALSE(f.is_open());
             return closed;
         },
         status::disk_full, old},
        {"a write of a new file: its close keeps the old file", 2,
         [](const TempDir& dir) {
             // Only the write of x000 fails, but the close reports disk_full as well and the old
             // file stays. This differs from the first case, where the close after a failed held
             // write is ok and commits the rest.
             IndexedFile f = indexed(dir / "I.DAT");
             std::ignore = f.open(OpenMode::output);
             std::ignore = f.write("x000");
             std::ignore = f.write("y000");
             return f.close();
         },
         status::disk_full, old},
        {"the open", 1,
         [](const TempDir& dir) {
             IndexedFile f = indexed(dir / "I.DAT");
             Status opened = f.open(OpenMode::io);
             EXPECT_FALSE(f.is_open());
             return opened;
         },
         status::disk_full, old},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        make_indexed(dir / "I.DAT", old);
        Status last;
        {
            // The inner scope clears the fault before the checks, so they see the file with no
            // fault set.
            Cleared cleared;
            fault::fail_at(c.fail_at, status::disk_full);
            last = c.run(dir);
        }
        EXPECT_EQ(last, c.last);
        EXPECT_EQ(records_of(dir / "I.DAT"), c.left);
        // The new file is written under this name beside the old one; a failed run must not leave
        // it behind.
        EXPECT_FALSE(fs::exists(dir / ".I.DAT.new"));
    }
}

TEST(FaultPoint, FailedSequentialPrintAndFileServiceOperations) {
    TempDir dir;
    write_bytes(dir / "S.DAT", "s111");
    Cleared cleared;

    // Each fail_at starts the count again: here the open is 1, n111 is 2 and n222 is 3.
    fault::fail_at(3, status::disk_full);  // the second write of a new S.DAT
    SequentialFile out(dir / "S.DAT", LEN);
    ASSERT_EQ(out.open(OpenMode::output), status::ok);
    EXPECT_EQ(out.write("n111"), status::ok);
    EXPECT_EQ(out.write("n222"), status::disk_full);
    EXPECT_EQ(out.close(), status::disk_full);
    EXPECT_EQ(read_bytes(dir / "S.DAT"), "s111");
    EXPECT_FALSE(fs::exists(dir / ".S.DAT.new"));

    // The open is 1 and s222 is 2. The close is ok here although a record is missing, so for an
    // append only the status of the write tells of the loss.
    fault::fail_at(2, status::disk_full);  // an append: the records before and after it arrive
    ASSERT_EQ(out.open(OpenMode::extend), status::ok);
    std::ignore = out.write("s222");
    std::ignore = out.write("s333");
    EXPECT_EQ(out.close(), status::ok);
    EXPECT_EQ(read_bytes(dir / "S.DAT"), "s111s333");

    fault::fail_at(3, status::io_error);  // the second line of a report
    PrintFile printer(dir / "LPT1");
    ASSERT_EQ(printer.open(), status::ok);
    std::ignore = printer.write_after(1, "ONE");
    EXPECT_EQ(printer.write_after(1, "TWO"), status::io_error);
    std::ignore = printer.write_after(1, "THREE");
    EXPECT_EQ(printer.close(), status::ok);
    // The close was ok, so the failed line is known afterwards only from first_failure, which the
    // later good line did not reset.
    EXPECT_EQ(printer.first_failure(), status::io_error);
    EXPECT_EQ(read_bytes(dir / "LPT1"), "ONE\nTHREE\n");

    for (Status s : {status::disk_full, status::missing_file, status::permission, status::damaged}) {
        fault::fail_at(1, s);
        // These functions return only true or false and give the reason in errno. It is zeroed so
        // that a value left from the round before cannot pass the check; damaged comes back as
        // io_error.
        errno = 0;
        EXPECT_FALSE(rename_file(dir / "S.DAT", dir / "T.DAT"));
        EXPECT_EQ(status_from_errno(errno), s == status::damaged ? status::io_error : s);
        EXPECT_TRUE(fs::exists(dir / "S.DAT"));
    }
    fault::clear();
    EXPECT_TRUE(rename_file(dir / "S.DAT", dir / "T.DAT"));
}

// Stopped before its fourth operation: the report line still in the print file's buffer is
// lost with the process, and the new file being written never takes the old one's place.
TEST(FaultPoint, AStopEndsTheProcessBeforeTheOperation) {
    TempDir dir;
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Set in the child only: after the fork the parent has its own memory, so its checks run
        // with no fault set.
        fault::stop_at(4);
        SequentialFile log(dir / "S.DAT", LEN);
        PrintFile printer(dir / "LPT1");
        if (printer.open().ok() && log.open(OpenMode::output).ok()) {  // 1, 2
            std::ignore = printer.write_after(1, "NOT YET ON PAPER");  // 3
            std::ignore = log.write("s111");                           // 4: stopped
        }
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The process ends by SIGKILL, so no destructor runs and no buffer is written out. A child
    // that got past the fourth operation would exit with 0 and fail here.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(read_bytes(dir / "LPT1"), "");
    EXPECT_FALSE(fs::exists(dir / "S.DAT"));
    EXPECT_TRUE(fs::exists(dir / ".S.DAT.new")) << "the new file a stopped run was writing";
}

}  // namespace
}  // namespace krv
