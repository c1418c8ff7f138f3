// Times whole headless runs of the statement programs and the patient history:
//   - print statements (KRV03012) for 100,000 accounts of a bill file of 1,000,001 records,
//     the reprint of all of them (KRV03010) and one walk-out statement (KRV03016);
//   - the history of one account (KRV03015) when ARHIST.DAT holds 10,000,000 transactions:
//     the first look (ARHIST.IDX made), a later one (index as it stands), one after a posting
//     run appended 1,000 transactions, and for comparison one read of ARHIST.DAT through.
// Each run is its own process, so its peak memory is its own.
//
//   statements_bench [ACCOUNTS] [HISTORY_TRANSACTIONS] [DIR]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "ar/history_index.h"
#include "bench/generate.h"
#include "bench/headless.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"

namespace {

using namespace krv;
using bench::file_kb;
using bench::run_in_child;
namespace fs = std::filesystem;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// `count` transactions of accounts 1..accounts, in runs as the billing history appends them:
// each run sorted by account.
bool write_history(const fs::path& file, long count, long accounts, bool append) {
    std::ofstream out(file, append ? std::ios::binary | std::ios::app : std::ios::binary | std::ios::trunc);
    bench::Sequence seq;
    const long per_run = 5000;
    std::string run;
    for (long done = 0; done < count && out;) {
        long n = std::min(per_run, count - done);
        std::vector<long> charts(static_cast<std::size_t>(n));
        for (long& c : charts) c = 1 + seq.next(static_cast<std::uint32_t>(accounts));
        std::sort(charts.begin(), charts.end());
        run.clear();
        for (long c : charts) {
            TransactionFields t;
            t.bill_chart = t.patient_chart = encode_unsigned(c, 6);
            t.date = "26" + encode_unsigned(1 + seq.next(12), 2) + encode_unsigned(1 + seq.next(28), 2);
            t.type = seq.next(4) ? '1' : '2';
            t.number = encode_unsigned(1100 + seq.next(50) * 100, 5);
            t.amount = 1000 + seq.next(90000);
            t.billed_ins = seq.next(3) ? '0' : 'Y';
            run += transaction_record(t);
        }
        out.write(run.data(), static_cast<std::streamsize>(run.size()));
        done += n;
    }
    return static_cast<bool>(out);
}

// One account's records found by reading the whole history through.
double scan_history(const fs::path& file, const std::string& chart, long& found) {
    auto start = std::chrono::steady_clock::now();
    std::ifstream in(file, std::ios::binary);
    std::string chunk(TRANSACTION_LENGTH * 65536, ' ');
    found = 0;
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        std::size_t got = static_cast<std::size_t>(in.gcount());
        for (std::size_t at = 0; at + TRANSACTION_LENGTH <= got; at += TRANSACTION_LENGTH)
            found += chunk.compare(at, 6, chart) == 0;
    }
    return seconds_since(start);
}

void report(const char* what, const bench::RunFigures& f, const fs::path& dir) {
    std::printf("%-44s %6.2f s, peak memory %6.1f MB, LPT1 %ld KB%s\n", what, f.seconds, f.peak_kb / 1024.0,
                file_kb(dir / "LPT1"), f.code == 0 ? "" : "  (ended with an error)");
}

}  // namespace

int main(int argc, char** argv) {
    const long accounts = argc > 1 ? std::atol(argv[1]) : 100000;
    const long history = argc > 2 ? std::atol(argv[2]) : 10000000;
    fs::path dir = argc > 3 ? fs::path(argv[3])
                            : fs::temp_directory_path() / ("korvenda-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);

    auto start = std::chrono::steady_clock::now();
    bench::Generated g = bench::generate_installation(dir, 99998, accounts, accounts * 10 + 1, 0);
    if (!g.ok) {
        std::fprintf(stderr, "could not generate the installation in %s: %s\n", dir.c_str(), g.error.c_str());
        return 1;
    }
    std::printf("bill file: %ld accounts, %ld records, %ld KB, generated in %.2f s\n", g.accounts, g.bill_records,
                file_kb(dir / "ARBILL.DAT"), seconds_since(start));

    report("print statements  KRV03012:", run_in_child(dir, "KRV03012", "x"), dir);
    fs::remove(dir / "LPT1");
    report("reprint all       KRV03010:", run_in_child(dir, "KRV03010", "2{ESC}"), dir);
    fs::remove(dir / "LPT1");
    report("walk-out (1)      KRV03016:", run_in_child(dir, "KRV03016", "4711{ENTER}{ESC}"), dir);

    start = std::chrono::steady_clock::now();
    if (!write_history(dir / "ARHIST.DAT", history, accounts, false)) return 1;
    std::printf("ARHIST.DAT: %ld transactions, %ld KB, written in %.2f s\n", history, file_kb(dir / "ARHIST.DAT"),
                seconds_since(start));
    const std::string keys = "4711{ENTER}{ESC}";
    fs::remove(dir / "LPT1");
    report("history, index made     KRV03015:", run_in_child(dir, "KRV03015", keys), dir);
    std::printf("ARHIST.IDX: %ld KB\n", file_kb(dir / std::string(history::INDEX_FILE)));
    report("history, index in place KRV03015:", run_in_child(dir, "KRV03015", keys), dir);
    write_history(dir / "ARHIST.DAT", 1000, accounts, true);
    report("history, 1,000 appended KRV03015:", run_in_child(dir, "KRV03015", keys), dir);
    long found = 0;
    double scan = scan_history(dir / "ARHIST.DAT", "004711", found);
    std::printf("one read of ARHIST.DAT through (comparison): %.2f s, %ld records of the account\n", scan, found);

    if (argc <= 3) fs::remove_all(dir);
    return 0;
}
