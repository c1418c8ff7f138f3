// Times load, dump and the patient file rebuild (KRV00002) on a generated installation: by
// default 99,998 patients (the most PATIENT.DAT holds), a bill file of 1,000,001 records over
// 100,000 accounts and 1,000,000 transactions. Each step runs in a child process of its own,
// so that the peak memory shown (ru_maxrss) is that step's.
//
//   data_bench [DIR] [SCALE]    DIR must not hold an installation; SCALE 0.1 is a tenth
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>

#include "bench/generate.h"
#include "runtime/clock.h"
#include "runtime/session.h"
#include "runtime/terminal.h"

namespace {

using namespace krv;
namespace fs = std::filesystem;

// Runs step in a child process and prints its time, rate and peak memory. step gives the
// number of records it handled, or -1 when it failed.
bool measure(const std::string& name, const std::function<long()>& step) {
    std::fflush(stdout);
    pid_t child = ::fork();
    if (child == 0) {
        auto start = std::chrono::steady_clock::now();
        long records = step();
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        if (records < 0) {
            std::printf("%-30s failed\n", name.c_str());
        } else {
            std::printf("%-30s %9ld records %7.2f s %9.0f records/s  peak %6.1f MB\n", name.c_str(), records, seconds,
                        seconds > 0 ? records / seconds : 0.0, usage.ru_maxrss / 1024.0);
        }
        std::fflush(stdout);
        std::_Exit(records < 0 ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

long dump_to(const fs::path& file, const fs::path& text, long records) {
    std::ofstream out(text, std::ios::binary);
    return dump_file(file, out, std::cerr) == 0 && out.flush() ? records : -1;
}

long load_from(const fs::path& file, const fs::path& text, long records) {
    std::ifstream in(text, std::ios::binary);
    return load_file(file, in, std::cerr) == 0 ? records : -1;
}

long rebuild_headless(const fs::path& dir, long records) {
    Registry only;  // KRV02000 is not there: the run ends at the transfer
    only.add("KRV00002", suite_programs().find("KRV00002"));
    VirtualTerminal term;
    term.keep_snapshots = false;
    TestClock clock;
    Session session(dir, term, clock, only);
    try {
        session.run("KRV00002");
    } catch (const KeysRanOut&) {
        return -1;  // it stopped to list problems
    }
    return session.return_code == 0 ? records : -1;
}

}  // namespace

int main(int argc, char** argv) {
    const bool own_dir = argc <= 1 || argv[1][0] == 0;
    fs::path dir = own_dir ? fs::temp_directory_path() / ("korvenda-bench-" + std::to_string(::getpid()))
                           : fs::path(argv[1]);
    const double scale = argc > 2 ? std::atof(argv[2]) : 1.0;
    const long patients = std::min(99998L, static_cast<long>(100000 * scale));
    const long accounts = static_cast<long>(100000 * scale);
    const long bill_records = static_cast<long>(1000000 * scale);
    const long transactions = static_cast<long>(1000000 * scale);
    const long per_account = std::max(0L, bill_records / std::max(1L, accounts) - 2);
    const long bill_written = accounts * (per_account + 2) + 1;

    std::printf("installation in %s: %ld patients, %ld accounts, %ld bill records, %ld transactions\n", dir.c_str(),
                patients, accounts, bill_written, transactions);
    bool ok = measure("generate", [&] {
        bench::Generated g = bench::generate_installation(dir, patients, accounts, bill_records, transactions);
        if (!g.ok) std::fprintf(stderr, "%s\n", g.error.c_str());
        return g.ok ? g.patients + 1 + g.bill_records + g.transactions + 1 : -1;
    });
    struct File {
        const char* name;
        long records;
    } files[] = {
        {"ARBILL.DAT", bill_written},  {"PATNAME.DAT", patients},         {"PATCHART.DAT", patients},
        {"PATIENT.DAT", patients + 1}, {"ARTRANS.DAT", transactions + 1},
    };
    for (const File& f : files) {
        if (!ok) break;
        const fs::path text = dir / (std::string(f.name) + ".txt");
        ok = measure(std::string("dump ") + f.name, [&] { return dump_to(dir / f.name, text, f.records); }) &&
             measure(std::string("load ") + f.name, [&] { return load_from(dir / f.name, text, f.records); });
        std::error_code ec;
        fs::remove(text, ec);
    }
    // The rebuild reads every record of PATIENT.DAT and writes two index entries per patient.
    if (ok) measure("KRV00002 read + written", [&] { return rebuild_headless(dir, patients + 1 + 2 * patients); });
    if (own_dir) {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    return 0;
}
