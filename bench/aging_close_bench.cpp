// Times whole headless runs of the aging report (KRV03002) and the period close (KRV03005, with
// the period totals printed) on a generated bill file: by default 100,000 accounts of a header,
// eight transactions and a trailer each, about 1,000,000 records. Each run is its own process,
// so its peak memory is its own.
//
//   aging_close_bench [ACCOUNTS] [DIR]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/headless.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "tools/commands.h"

namespace {

using namespace krv;
using bench::file_kb;
using bench::run_in_child;
namespace fs = std::filesystem;

constexpr int TRANSACTIONS_PER_ACCOUNT = 8;

std::string transaction(const std::string& chart, int day, char type, std::int64_t amount) {
    const char billed_ins = type == '2' && day % 2 ? 'Y' : '0';
    return bill_transaction_record(transaction_record({chart, "2612" + encode_unsigned(day, 2), type, chart,
                                                       type == '1' ? "01110" : "00000", amount, billed_ins}),
                                   "01");
}

// Accounts with aged balances, charges, payments and adjustments of both signs; every tenth
// account is settled by its payments, so the close drops it.
bool generate(const fs::path& dir, int accounts, long& records) {
    std::ostringstream err;
    if (init_installation(dir, DEFAULT_PASSWORD, err) != 0) {
        std::fprintf(stderr, "%s", err.str().c_str());
        return false;
    }
    IndexedFile bills = bill_file(dir);
    if (!bills.open(OpenMode::output).ok()) return false;
    records = 0;
    auto write = [&](const std::string& r) {
        ++records;
        return bills.write(r).ok();
    };
    for (int i = 1; i <= accounts; ++i) {
        std::string chart = encode_unsigned(i, 6);
        bool settled = i % 10 == 0;
        std::int64_t o30 = settled ? 0 : 1000 + i % 5000, o60 = settled ? 0 : i % 3000, o90 = settled ? 0 : i % 700;
        if (!write(account_header_record(chart, aged_balance(o30, o60, o90)))) return false;
        std::int64_t balance = o30 + o60 + o90;
        for (int t = 1; t <= TRANSACTIONS_PER_ACCOUNT; ++t) {
            char type = t % 4 == 0 ? '2' : (t == 7 ? '3' : '1');
            std::int64_t amount = type == '3' ? (i % 2 ? 500 : -300) : 2500 + (i * t) % 9000;
            if (settled) amount = type == '2' ? 3000 : 1000, type = type == '3' ? '1' : type;
            balance += type == '2' ? -amount : amount;
            if (!write(transaction(chart, t, type, amount))) return false;
        }
        if (!write(account_trailer_record(chart, {balance}))) return false;
    }
    if (!write(file_trailer_record({.direct_charges = 12345678, .direct_payments = 8765432}))) return false;
    return bills.close().ok();
}

}  // namespace

int main(int argc, char** argv) {
    const int accounts = argc > 1 ? std::atoi(argv[1]) : 100000;
    fs::path dir = argc > 2 ? fs::path(argv[2])
                            : fs::temp_directory_path() / ("korvenda-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);

    long records = 0;
    auto start = std::chrono::steady_clock::now();
    if (!generate(dir, accounts, records)) {
        std::fprintf(stderr, "could not generate the bill file in %s\n", dir.c_str());
        return 1;
    }
    double generated = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("bill file: %d accounts, %ld records, %ld KB, generated in %.2f s\n", accounts, records,
                file_kb(dir / "ARBILL.DAT"), generated);

    bench::RunFigures aging = run_in_child(dir, "KRV03002", "x");
    std::printf("aging report  KRV03002: %.2f s, peak memory %.1f MB, LPT1 %ld KB\n", aging.seconds,
                aging.peak_kb / 1024.0, file_kb(dir / "LPT1"));
    bench::RunFigures close = run_in_child(dir, "KRV03005", "x{F1}");
    std::printf("period close  KRV03005: %.2f s, peak memory %.1f MB, new ARBILL.DAT %ld KB\n", close.seconds,
                close.peak_kb / 1024.0, file_kb(dir / "ARBILL.DAT"));
    if (aging.code != 0 || close.code != 0) std::printf("a run ended with code %d / %d\n", aging.code, close.code);

    if (argc <= 2) fs::remove_all(dir);
    return 0;
}
