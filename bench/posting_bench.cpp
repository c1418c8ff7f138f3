// Times a whole headless posting run (KRV03009, report to LPT1) on generated data: transactions
// in random order over 100,000 accounts, a bill file of 100,000 accounts of a header, eight
// transactions and a trailer each (about 1,000,000 records), and a patient file of 99,998
// patients. Without arguments it runs 100,000 and then 1,000,000 transactions, RUNS times each
// (on a fresh copy of the same data), and prints the median of each figure: the whole run, its
// phases (reading, sorting and opening; posting; the commits; emptying the transaction file),
// timed here from the run's file operations, and the peak memory. With "history" the run hands over to the billing
// history (KRV03014) and both are timed together. Each run is its own process, so its peak
// memory is its own.
//
//   posting_bench
//   posting_bench TRANSACTIONS [ACCOUNTS] [history|plain] [DIR] [generate] [RUNS] [POSTED]
//
// POSTED: the transactions each account of the bill file holds already (8 unless given; 0 is the
// bill file as a period close leaves it, a header and a trailer for each account).
// With DIR the data is kept there; with "generate" as well, nothing is run (bench/cobol uses
// that to time the same work on another run-time).
#include <unistd.h>
#include <tuple>

#include <algorithm>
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

#include "ar/posting.h"
#include "bench/headless.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "data/system_data.h"
#include "runtime/fault_point.h"
#include "tools/commands.h"

namespace {

using namespace krv;
using bench::file_kb;
namespace fs = std::filesystem;

constexpr int BILL_TRANSACTIONS_PER_ACCOUNT = 8;  // unless told

std::string chart_of(int account) { return encode_unsigned(account, 6); }

bool generate_bill_file(const fs::path& dir, int accounts, int posted, long& records) {
    IndexedFile bills = bill_file(dir);
    if (!bills.open(OpenMode::output).ok()) return false;
    records = 0;
    auto write = [&](const std::string& r) { return ++records, bills.write(r).ok(); };
    for (int i = 1; i <= accounts; ++i) {
        std::string chart = chart_of(i);
        std::int64_t brought_forward = 1000 + i % 20000;
        if (!write(account_header_record(chart, aged_balance(brought_forward, 0, 0)))) return false;
        std::int64_t balance = brought_forward;
        for (int t = 1; t <= posted; ++t) {
            char type = t % 4 == 0 ? '2' : '1';
            std::int64_t amount = 2500 + (i * t) % 9000;
            std::string entry = transaction_record(
                {chart, "2612" + encode_unsigned(t, 2), type, chart, type == '1' ? "01110" : "00000", amount, '0'});
            balance += type == '2' ? -amount : amount;
            if (!write(bill_transaction_record(entry, "01"))) return false;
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
    std::ignore = read_system_data(dir, 3, system);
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

// Where the run's time goes, told apart by its file operations (the fault point's watch): until
// its first change of a record, up to its first commit, to the emptying of the transaction file,
// and on to its end.
struct Phases {
    double prepare = 0, post = 0, commit = 0, finish = 0;
};

struct Figures {
    bench::RunFigures run;
    Phases phases;
};

class PhaseWatch {
public:
    PhaseWatch() : start_(now()) {
        fault::watch([this](const fault::Event& e) {
            using fault::Operation;
            if (!changed_ && (e.operation == Operation::write || e.operation == Operation::rewrite)) changed_ = now();
            if (changed_ && !committed_ && e.operation == Operation::commit) committed_ = now();
            if (committed_ && !emptied_ && e.operation == Operation::open && e.file == TRANSACTION_FILE)
                emptied_ = now();
        });
    }
    Phases phases() {
        fault::clear();
        double end = now();
        double changed = changed_ ? changed_ : end, committed = committed_ ? committed_ : end;
        double emptied = emptied_ ? emptied_ : end;
        return {changed - start_, committed - changed, emptied - committed, end - emptied};
    }

private:
    static double now() {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    double start_, changed_ = 0, committed_ = 0, emptied_ = 0;
};

// One run in a child process of its own, its phases watched.
Figures run_once(const fs::path& dir, const Registry& programs) {
    Figures figures;
    int fds[2];
    if (::pipe(fds) != 0) return figures;
    pid_t child = ::fork();
    if (child == 0) {
        ::close(fds[0]);
        VirtualTerminal term(std::vector<Key>{});
        term.keep_snapshots = false;
        TestClock clock;
        Session session(dir, term, clock, programs);
        Figures f;
        PhaseWatch watch;
        auto start = std::chrono::steady_clock::now();
        try {
            f.run.code = session.run("KRV03009");
        } catch (const KeysRanOut&) {
            f.run.code = 0;
            f.run.keys_ran_out = true;
        }
        f.run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        f.run.peak_kb = usage.ru_maxrss;
        std::strncpy(f.run.last_program, term.program().c_str(), sizeof f.run.last_program - 1);
        f.phases = watch.phases();
        ssize_t written = ::write(fds[1], &f, sizeof f);
        ::_exit(written == sizeof f ? 0 : 1);
    }
    ::close(fds[1]);
    if (child < 0 || ::read(fds[0], &figures, sizeof figures) != sizeof figures) figures = Figures{};
    ::close(fds[0]);
    if (child > 0) ::waitpid(child, nullptr, 0);
    return figures;
}

double median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median of each figure over `runs` runs, each on a fresh copy of the data in `data`.
bool time_runs(const fs::path& data, long transactions, bool history, int runs) {
    std::vector<double> total, prepare, post, commit, finish, peak;
    bool ended_well = true;
    for (int i = 0; i < runs; ++i) {
        fs::path dir = data.string() + ".run";
        fs::remove_all(dir);
        fs::copy(data, dir, fs::copy_options::recursive);
        ::sync();  // the copy reaches the disk before the run, whose syncs would otherwise wait for it
        Figures f = run_once(dir, posting_programs());
        total.push_back(f.run.seconds);
        prepare.push_back(f.phases.prepare);
        post.push_back(f.phases.post);
        commit.push_back(f.phases.commit);
        finish.push_back(f.phases.finish);
        peak.push_back(f.run.peak_kb / 1024.0);
        bool well = f.run.code == 0 && !f.run.keys_ran_out && std::strcmp(f.run.last_program, "KRV03000") == 0 &&
                    file_kb(dir / "ARTRANS.DAT") == 0;
        if (!well) std::printf("the run ended with code %d in %s\n", f.run.code, f.run.last_program);
        ended_well = ended_well && well;
        if (i == runs - 1)
            std::printf("  bill file %ld KB, LPT1 %ld KB%s\n", file_kb(dir / "ARBILL.DAT"), file_kb(dir / "LPT1"),
                        history ? (", ARHIST.DAT " + std::to_string(file_kb(dir / "ARHIST.DAT")) + " KB").c_str() : "");
        fs::remove_all(dir);
    }
    std::printf("posting run  KRV03009%s, %ld transactions, median of %d runs: %.2f s, peak memory %.1f MB\n",
                history ? " + KRV03014" : "", transactions, runs, median(total), median(peak));
    std::printf("  read, sort and open %.3f s, post %.3f s, commit %.3f s, emptying %.3f s\n", median(prepare),
                median(post), median(commit), median(finish));
    return ended_well;
}

bool generate(const fs::path& dir, long transactions, int accounts, int posted, bool history) {
    fs::remove_all(dir);
    auto start = std::chrono::steady_clock::now();
    std::ostringstream err;
    long records = 0;
    if (init_installation(dir, DEFAULT_PASSWORD, err) != 0 || !generate_bill_file(dir, accounts, posted, records) ||
        !generate_patients(dir, accounts) || !generate_transactions(dir, transactions, accounts) ||
        !set_billing_history(dir, history)) {
        std::fprintf(stderr, "could not generate the data in %s\n%s", dir.c_str(), err.str().c_str());
        return false;
    }
    double generated = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("generated in %.2f s: %ld transactions over %d accounts; bill file %ld records, %ld KB\n", generated,
                transactions, accounts, records, file_kb(dir / "ARBILL.DAT"));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const bool both_sizes = argc <= 1;
    const int accounts = argc > 2 ? std::atoi(argv[2]) : 100000;
    const bool history = argc > 3 && std::strcmp(argv[3], "history") == 0;
    const bool kept = argc > 4;
    const int runs = argc > 6 ? std::max(1, std::atoi(argv[6])) : 3;
    const int posted = argc > 7 ? std::clamp(std::atoi(argv[7]), 0, 99) : BILL_TRANSACTIONS_PER_ACCOUNT;
    fs::path base = kept ? fs::path(argv[4])
                         : fs::temp_directory_path() / ("korvenda-posting-" + std::to_string(::getpid()));

    std::vector<long> sizes = both_sizes ? std::vector<long>{100000, 1000000} : std::vector<long>{std::atol(argv[1])};
    bool ended_well = true;
    for (long transactions : sizes) {
        fs::path dir = both_sizes ? fs::path(base.string() + "-" + std::to_string(transactions)) : base;
        if (!generate(dir, transactions, accounts, posted, history)) return 1;
        if (argc > 5 && std::strcmp(argv[5], "generate") == 0) return 0;
        ended_well = time_runs(dir, transactions, history, runs) && ended_well;
        if (!kept) fs::remove_all(dir);
    }
    return ended_well ? 0 : 1;
}
