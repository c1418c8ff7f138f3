// Times a whole headless posting run (KRV03009, report to LPT1) on generated data: by default
// 1,000,000 transactions in random order over 100,000 accounts, a bill file of 100,000
// accounts of a header, eight transactions and a trailer each (about 1,000,000 records), and
// a patient file of 99,998 patients. With "history" the run hands over to the billing history
// (KRV03014) and both are timed together. Each run is its own process, so its peak memory is
// its own.
//
//   posting_bench [TRANSACTIONS] [ACCOUNTS] [history|plain] [DIR] [generate]
//
// With DIR the data is kept there; with "generate" as well, nothing is run (bench/cobol uses
// that to time the same work on another run-time).
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bench/headless.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "data/system_data.h"
#include "tools/commands.h"

namespace {

using namespace krv;
using bench::file_kb;
namespace fs = std::filesystem;

constexpr int BILL_TRANSACTIONS_PER_ACCOUNT = 8;

std::string chart_of(int account) { return encode_unsigned(account, 6); }

bool generate_bill_file(const fs::path& dir, int accounts, long& records) {
    IndexedFile bills = bill_file(dir);
    if (!bills.open(OpenMode::output).ok()) return false;
    records = 0;
    auto write = [&](const std::string& r) { return ++records, bills.write(r).ok(); };
    for (int i = 1; i <= accounts; ++i) {
        std::string chart = chart_of(i);
        std::int64_t brought_forward = 1000 + i % 20000;
        if (!write(account_header_record(chart, aged_balance(brought_forward, 0, 0)))) return false;
        std::int64_t balance = brought_forward;
        for (int t = 1; t <= BILL_TRANSACTIONS_PER_ACCOUNT; ++t) {
            char type = t % 4 == 0 ? '2' : '1';
            std::int64_t amount = 2500 + (i * t) % 9000;
            std::string posted = transaction_record(
                {chart, "2612" + encode_unsigned(t, 2), type, chart, type == '1' ? "01110" : "00000", amount, '0'});
            balance += type == '2' ? -amount : amount;
            if (!write(bill_transaction_record(posted, "01"))) return false;
        }
        if (!write(account_trailer_record(chart, {balance}))) return false;
    }
    if (!write(file_trailer_record())) return false;
    return bills.close().ok();
}

bool generate_patients(const fs::path& dir, int accounts) {
    RelativeFile patients = patient_file(dir);
    IndexedFile charts = chart_index(dir);
    if (!patients.open(OpenMode::output).ok() || !charts.open(OpenMode::output).ok()) return false;
    int count = std::min<int>(accounts, PATIENT_MAX_NUMBER - 1);
    if (!patients.write(1, new_patient_header(static_cast<std::uint32_t>(count + 1))).ok()) return false;
    for (int i = 1; i <= count; ++i) {
        std::uint32_t number = static_cast<std::uint32_t>(i + 1);
        std::string r = patient_record({.last_name = "PATIENT" + chart_of(i),
                                        .first_name = "ANNA",
                                        .chart = chart_of(i),
                                        .billing_chart = "000000",
                                        .last_charge_date = "261208",
                                        .last_payment_date = "261204"});
        if (!patients.write(number, r).ok()) return false;
        if (!charts.write(chart_index_entry(chart_of(i), number)).ok()) return false;
    }
    return patients.close().ok() && charts.close().ok();
}

// Charges, payments (a third from insurance companies) and adjustments of both signs, dated
// over the month, in the order they were entered.
bool generate_transactions(const fs::path& dir, long transactions, int accounts) {
    std::mt19937 random(20261222);
    SequentialFile file = transaction_file(dir);
    if (!file.open(OpenMode::output).ok() || !file.write(transaction_placeholder()).ok()) return false;
    for (long n = 0; n < transactions; ++n) {
        int account = 1 + static_cast<int>(random() % static_cast<unsigned>(accounts));
        int kind = static_cast<int>(random() % 10);
        char type = kind < 6 ? '1' : kind < 9 ? '2' : '3';
        std::int64_t amount = 500 + random() % 40000;
        if (type == '3' && random() % 2) amount = -amount;
        // in the order of the fields: the date, the number and the business each draw a number
        std::string r = transaction_record({chart_of(account), "2612" + encode_unsigned(1 + random() % 28, 2), type,
                                            chart_of(account),
                                            type == '1' ? "0" + encode_unsigned(1000 + random() % 9000, 4) : "00000",
                                            amount, type != '3' && random() % 3 == 0 ? 'Y' : '0'});
        if (!file.write(r).ok()) return false;
    }
    return file.close().ok();
}

bool set_billing_history(const fs::path& dir, bool on) {
    SystemData system;
    read_system_data(dir, 3, system);
    put(system.records[1], SYS_BILLING_HISTORY, on ? "Y" : "N");
    return write_system_data(dir, system).ok();
}

void end_here(Session&) {}

// The posting run and the billing history, and a menu after them that only ends the run.
Registry posting_programs() {
    Registry programs;
    for (const char* id : {"KRV03009", "KRV03014"}) programs.add(id, suite_programs().find(id));
    programs.add("KRV03000", &end_here);
    return programs;
}

}  // namespace

int main(int argc, char** argv) {
    const long transactions = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int accounts = argc > 2 ? std::atoi(argv[2]) : 100000;
    const bool history = argc > 3 && std::strcmp(argv[3], "history") == 0;
    fs::path dir = argc > 4 ? fs::path(argv[4]) : fs::temp_directory_path() / ("korvenda-posting-" + std::to_string(::getpid()));
    fs::remove_all(dir);

    auto start = std::chrono::steady_clock::now();
    std::ostringstream err;
    long records = 0;
    if (init_installation(dir, DEFAULT_PASSWORD, err) != 0 || !generate_bill_file(dir, accounts, records) ||
        !generate_patients(dir, accounts) || !generate_transactions(dir, transactions, accounts) ||
        !set_billing_history(dir, history)) {
        std::fprintf(stderr, "could not generate the data in %s\n%s", dir.c_str(), err.str().c_str());
        return 1;
    }
    double generated = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("generated in %.2f s: %ld transactions over %d accounts; bill file %ld records, %ld KB\n", generated,
                transactions, accounts, records, file_kb(dir / "ARBILL.DAT"));

    if (argc > 5 && std::strcmp(argv[5], "generate") == 0) return 0;

    bench::RunFigures run = bench::run_in_child(dir, "KRV03009", "", posting_programs());
    std::printf("posting run  KRV03009%s: %.2f s, peak memory %.1f MB; bill file %ld KB, LPT1 %ld KB%s\n",
                history ? " + KRV03014" : "", run.seconds, run.peak_kb / 1024.0, file_kb(dir / "ARBILL.DAT"),
                file_kb(dir / "LPT1"), history ? (", ARHIST.DAT " + std::to_string(file_kb(dir / "ARHIST.DAT")) + " KB").c_str() : "");
    bool ended_well = run.code == 0 && !run.keys_ran_out && std::strcmp(run.last_program, "KRV03000") == 0 &&
                      file_kb(dir / "ARTRANS.DAT") == 0;
    if (!ended_well) std::printf("the run ended with code %d in %s\n", run.code, run.last_program);

    if (argc <= 4) fs::remove_all(dir);
    return ended_well ? 0 : 1;
}
