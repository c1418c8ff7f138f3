// The posting run and a look-up on the embedded files and on a PostgreSQL database, on the same
// generated data: transactions in random order over the accounts of a bill file of about ten
// records an account (at most 100,000 accounts), a patient for each account. For each number of
// transactions both engines get a fresh installation; the posting run (KRV03009, headless, report
// to LPT1) is timed as a whole in a child process of its own, then 2,000 reads of random charts
// in the chart index, as a look-up makes them. What the runs leave in the files they change and
// on LPT1 must be the same on both engines; the bench says so when it is not.
//
//   database_bench URL [TRANSACTIONS...]      (default: 10000 100000 1000000)
//
// URL is a database the bench may make and drop schemas in (scripts/pg-test-server prints one).
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/generate.h"
#include "bench/headless.h"
#include "data/any_file.h"
#include "data/files.h"
#include "runtime/postgres.h"

namespace {

using namespace krv;
namespace fs = std::filesystem;

struct Figures {
    double generate_s = 0, posting_s = 0, lookup_ms = 0;
    bool ok = false;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The mean time of one read of a random chart in the chart index, in milliseconds.
double lookup_ms(const fs::path& dir, long patients) {
    IndexedFile charts = chart_index(dir);
    if (!charts.open(OpenMode::input).ok()) return -1;
    std::mt19937 random(7);
    std::string record;
    constexpr int READS = 2000;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < READS; ++i)
        std::ignore = charts.read(bench::generated_chart(1 + static_cast<long>(random() % patients)), record);
    const double total = seconds_since(start);
    std::ignore = charts.close();
    return total * 1000 / READS;
}

// Every record of a data file (a relative file's with its number), in the file's order.
std::string contents(const fs::path& dir, std::string_view name) {
    AnyFile file = AnyFile::in(dir, file_layout(name));
    if (!file.open(OpenMode::input).ok()) return "cannot be opened";
    std::string all, record;
    std::uint32_t number = 0;
    while (file.read_next(record, &number).ok()) all += std::to_string(number) + ":" + record + "\n";
    std::ignore = file.close();
    return all;
}

std::string printed(const fs::path& dir) {
    std::ifstream lpt1(dir / "LPT1", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(lpt1), {});
}

// The files the posting run changes, and its report, as they are in two installations.
bool same_outcome(const fs::path& a, const fs::path& b) {
    for (std::string_view name : {BILL_FILE, PATIENT_FILE, TRANSACTION_FILE})
        if (contents(a, name) != contents(b, name)) {
            std::fprintf(stderr, "%.*s differs between the engines\n", static_cast<int>(name.size()), name.data());
            return false;
        }
    if (printed(a) == printed(b)) return true;
    std::fprintf(stderr, "LPT1 differs between the engines\n");
    return false;
}

Figures run(const fs::path& dir, long transactions) {
    Figures f;
    const long accounts = std::min(transactions, 100000L);
    auto start = std::chrono::steady_clock::now();
    bench::Generated g = bench::generate_installation(dir, accounts, accounts, accounts * 10, transactions);
    f.generate_s = seconds_since(start);
    if (!g.ok) {
        std::fprintf(stderr, "could not generate the data in %s: %s\n", dir.c_str(), g.error.c_str());
        return f;
    }
    bench::RunFigures posting = bench::run_in_child(dir, "KRV03009", "");
    f.posting_s = posting.seconds;
    f.ok = posting.code == 0 && std::string(posting.last_program) == "KRV03000";
    if (!f.ok) std::fprintf(stderr, "the posting run ended with %d in %s\n", posting.code, posting.last_program);
    f.lookup_ms = lookup_ms(dir, accounts);
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: database_bench URL [TRANSACTIONS...]\n");
        return 2;
    }
    const std::string server = argv[1];
    std::vector<long> sizes;
    for (int i = 2; i < argc; ++i) sizes.push_back(std::stol(argv[i]));
    if (sizes.empty()) sizes = {10000, 100000, 1000000};
    std::string error;
    std::unique_ptr<postgres::Connection> admin = postgres::Connection::open(server, error);
    if (!admin) {
        std::fprintf(stderr, "database_bench: %s\n", error.c_str());
        return 1;
    }
    const fs::path base = fs::temp_directory_path() / ("korvenda-database-bench-" + std::to_string(::getpid()));
    std::printf("%12s  %-10s %10s %10s %12s\n", "transactions", "engine", "generate", "posting", "look-up");
    bool all_ok = true;
    for (long n : sizes) {
        const std::string schema = "bench_" + std::to_string(::getpid()) + "_" + std::to_string(n);
        const fs::path embedded = base.string() + "-files-" + std::to_string(n);
        const fs::path database = base.string() + "-database-" + std::to_string(n);
        fs::remove_all(embedded);
        fs::remove_all(database);
        fs::create_directories(database);
        std::ignore = admin->execute(("CREATE SCHEMA " + schema).c_str()).status();
        const std::string url = server + (server.find('?') == std::string::npos ? "?" : "&") +
                                "options=-csearch_path%3D" + schema;
        if (FILE* cfg = std::fopen((database / "KORVENDA.CFG").c_str(), "w")) {
            std::fprintf(cfg, "database = %s\n", url.c_str());
            std::fclose(cfg);
        }
        const Figures files = run(embedded, n), rows = run(database, n);
        const bool same = same_outcome(embedded, database);
        std::printf("%12ld  %-10s %9.2fs %9.2fs %9.3f ms\n", n, "embedded", files.generate_s, files.posting_s,
                    files.lookup_ms);
        std::printf("%12ld  %-10s %9.2fs %9.2fs %9.3f ms   posting %.2f times the embedded\n", n, "postgresql",
                    rows.generate_s, rows.posting_s, rows.lookup_ms,
                    files.posting_s > 0 ? rows.posting_s / files.posting_s : 0.0);
        std::fflush(stdout);
        all_ok = all_ok && files.ok && rows.ok && same;
        fs::remove_all(embedded);
        fs::remove_all(database);
        std::ignore = admin->execute(("DROP SCHEMA " + schema + " CASCADE").c_str()).status();
    }
    return all_ok ? 0 : 1;
}
