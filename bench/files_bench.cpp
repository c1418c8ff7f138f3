// Speed of the record-file layer: loading, scanning and batch updates of an indexed file, the
// relative file, single committed changes, and the sort. Usage: files_bench [DIR] [COUNT]
// (DIR gets BENCH.DAT, REL.DAT and SEQ.DAT, removed again at the end).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <tuple>

#include "runtime/record_file.h"
#include "runtime/sort.h"

using namespace krv;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t LENGTH = 60;
constexpr std::size_t KEY_LENGTH = 12;

// Leading zeros make the byte order of the keys their numeric order: 42 becomes 000000000042. The
// remainder keeps a number from growing past the 12 digits of the key.
std::string key_of(long n) {
    char key[KEY_LENGTH + 8];
    std::snprintf(key, sizeof key, "%012ld", n % 1000000000000L);
    return key;
}

// The key fills the first 12 bytes, where both the indexed file and the sort below look for it;
// the other 48 are filler.
std::string record_of(long n) {
    std::string r = key_of(n);
    r.resize(LENGTH, 'r');
    return r;
}

// Runs from its construction, so where it is declared in a block decides what is timed.
struct Timer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    double seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); }
};

void report(const char* what, long count, double seconds) {
    std::printf("%-48s %9ld in %7.3f s  %10.0f /s\n", what, count, seconds, count / seconds);
}

bool check(Status s, const char* what) {
    if (s.ok()) return true;
    std::printf("%s: status %s\n", what, s.text().c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "korvenda-files-bench";
    long count = argc > 2 ? std::stol(argv[2]) : 1000000;
    fs::create_directories(dir);
    fs::path path = dir / "BENCH.DAT";
    // One object serves all the indexed blocks, each opening and closing it. They must run in this
    // order, as each works on the records the blocks before it left.
    IndexedFile file(path, LENGTH, 1, KEY_LENGTH);

    {
        Timer t;
        if (!check(file.open(OpenMode::output), "open output")) return 1;
        // Writes even keys only, 0 to 2 * (count - 1). The gaps let the random blocks below meet
        // missing keys as well as present ones.
        for (long n = 0; n < count; ++n)
            if (!check(file.write(record_of(n * 2)), "write")) return 1;
        // The close comes before the time is read, so its work counts as part of the load.
        if (!check(file.close(), "close")) return 1;
        report("indexed load, output mode, ascending keys", count, t.seconds());
    }
    {
        Timer t;
        if (!check(file.open(OpenMode::input), "open input")) return 1;
        std::string r;
        long n = 0;
        while (file.read_next(r).ok()) ++n;
        std::ignore = file.close();
        report("indexed scan, read_next", n, t.seconds());
    }
    {
        std::mt19937 random(5);
        // About half of the keys drawn are odd and not in the file, so the reads measure misses as
        // well as hits; their status is ignored for that reason.
        std::uniform_int_distribution<long> any(0, 2 * count);
        Timer t;
        if (!check(file.open(OpenMode::input), "open input")) return 1;
        std::string r;
        long n = std::min(count, 200000L);
        for (long i = 0; i < n; ++i) std::ignore = file.read(key_of(any(random)), r);
        std::ignore = file.close();
        report("indexed random read, input mode", n, t.seconds());
    }
    {
        std::mt19937 random(7);
        std::uniform_int_distribution<long> any(0, 2 * count);
        Timer t;
        if (!check(file.open(OpenMode::io), "open io")) return 1;
        // Asks for the changes to be held as a batch, in contrast to the block further down that
        // commits each rewrite by itself.
        file.hold_changes();
        std::string r;
        long ops = 0;
        // Each turn counts as four operations, so count / 4 turns report about `count` of them:
        // 250,000 turns for 1,000,000.
        for (long i = 0; i < count / 4; ++i, ops += 4) {
            long n = any(random);
            // The read decides between changing and adding. An odd key is written when first drawn
            // and rewritten if drawn again, so the file ends with more than `count` records.
            Status found = file.read(key_of(n), r);
            if (found.ok()) {
                // Only the last byte changes; the key at the front must stay as it was read for
                // the rewrite to meet the same record.
                r[LENGTH - 1] = 'u';
                if (!check(file.rewrite(r), "rewrite")) return 1;
            } else if (!check(file.write(record_of(n)), "write")) {
                return 1;
            }
            std::ignore = file.read(key_of(any(random)), r);
            // Places the file at the first key not below the one drawn, for read_next to go on
            // from. Past the last key there is nothing to read, hence the ignored status.
            std::ignore = file.start(key_of(any(random)), StartMode::not_less);
            std::ignore = file.read_next(r);
        }
        if (!check(file.close(), "close")) return 1;
        report("indexed io batch held: read/start/next/(re)write", ops, t.seconds());
    }
    {
        Timer t;
        if (!check(file.open(OpenMode::io), "open io")) return 1;
        std::string r;
        long n = 0;
        // The bound matters because the block above has added records: the scan stops after
        // `count` rewrites, not at the end of the file.
        while (file.read_next(r).ok() && n < count) {
            r[LENGTH - 2] = 's';
            if (n % 2 == 0) file.hold_changes();
            if (!check(file.rewrite(r), "rewrite")) return 1;
            ++n;
        }
        std::ignore = file.close();
        report("indexed scan rewriting each record, held", n, t.seconds());
    }
    {
        // Few, because hold_changes is not called here and each rewrite is committed alone. The
        // keys used, 0 to 398, are sure to exist from the load when COUNT is at least 200.
        const long single = 200;
        Timer t;
        if (!check(file.open(OpenMode::io), "open io")) return 1;
        for (long n = 0; n < single; ++n)
            if (!check(file.rewrite(record_of(n * 2)), "rewrite")) return 1;
        std::ignore = file.close();
        report("indexed rewrite, committed one at a time", single, t.seconds());
    }
    {
        RelativeFile relative(dir / "REL.DAT", 537, static_cast<std::uint32_t>(count));
        Timer t;
        if (!check(relative.open(OpenMode::output), "open output")) return 1;
        std::string r(537, 'p');
        long n = std::min(count, 100000L);
        // Relative record numbers start at 1, not 0.
        for (long i = 1; i <= n; ++i)
            if (!check(relative.write(static_cast<std::uint32_t>(i), r), "write")) return 1;
        if (!check(relative.close(), "close")) return 1;
        report("relative load (537-byte records)", n, t.seconds());
        // A second timer, so that the load above is not counted again; `n` is doubled in the
        // report because each record is read and rewritten.
        Timer u;
        std::ignore = relative.open(OpenMode::io);
        relative.hold_changes();
        for (long i = 1; i <= n; ++i) {
            std::ignore = relative.read(static_cast<std::uint32_t>(i), r);
            std::ignore = relative.rewrite(static_cast<std::uint32_t>(i), r);
        }
        std::ignore = relative.close();
        report("relative io batch held: read + rewrite", 2 * n, u.seconds());
    }
    {
        SequentialFile seq(dir / "SEQ.DAT", LENGTH);
        Timer t;
        std::ignore = seq.open(OpenMode::output);
        std::mt19937 random(3);
        // Keys are drawn with repeats, so the sort gets equal keys as well as unordered ones.
        for (long n = 0; n < count; ++n) std::ignore = seq.write(record_of(static_cast<long>(random() % count)));
        if (!check(seq.close(), "close")) return 1;
        report("sequential output", count, t.seconds());
        Timer u;
        // Sorts on the 12 key bytes from position 1. The timer already runs, so the figure covers
        // reading the file, sorting and taking every record back.
        Sort sort(LENGTH, {{1, KEY_LENGTH}});
        if (!check(sort.use_file(seq), "sort input")) return 1;
        sort.sort();
        std::string r;
        long n = 0;
        while (sort.return_next(r).ok()) ++n;
        report("sort from a file (read, sort, return)", n, u.seconds());
    }
    // Removes the three files only; the directory stays, as it may be one the caller named.
    for (const char* name : {"BENCH.DAT", "REL.DAT", "SEQ.DAT"}) fs::remove(dir / name);
    return 0;
}
