// Times the charges entry (KRV03004) on several terminals at once against one installation:
// each terminal a process of its own (as each SSH session is), all started together, each
// entering its charges headless as a person would (chart, confirmation, date left, procedure,
// amount). Prints the time per charge with one terminal and with several, and checks that
// every charge landed in ARTRANS.DAT once and whole.
//
//   terminals_bench [CHARGES_PER_TERMINAL] [TERMINALS]
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/clock.h"
#include "runtime/record_file.h"
#include "runtime/session.h"
#include "runtime/terminal.h"
#include "tools/commands.h"

namespace {

using namespace krv;
namespace fs = std::filesystem;

// Terminal t keeps to patients t * 100 to t * 100 + 99, so no two terminals charge the same
// patient.
constexpr int PATIENTS_PER_TERMINAL = 100;

// Patient 0 has chart 000100. script() works out the same number by its own sum and types it
// without leading zeros, so the base of 100 must change in both places together.
std::string chart_of(int patient) { return encode_unsigned(100 + patient, 6); }

bool make_office(const fs::path& dir, int patients) {
    std::ostringstream quiet;
    if (init_installation(dir, DEFAULT_PASSWORD, quiet) != 0) return false;
    RelativeFile records = patient_file(dir);
    IndexedFile charts = chart_index(dir);
    IndexedFile names = name_index(dir);
    IndexedFile procedures = procedure_file(dir);
    if (!records.open(OpenMode::io).ok() || !charts.open(OpenMode::io).ok() || !names.open(OpenMode::io).ok() ||
        !procedures.open(OpenMode::io).ok())
        return false;
    records.hold_changes();
    charts.hold_changes();
    names.hold_changes();
    for (int i = 0; i < patients; ++i) {
        // The patient record and its entries in both indexes carry this one number; patient 0 gets
        // 2.
        const auto number = static_cast<std::uint32_t>(i + 2);
        const std::string last = "PATIENT" + std::to_string(i);
        std::string record = patient_record({.last_name = last,
                                             .first_name = "ROBIN",
                                             .middle_initial = "M",
                                             .address = "12 MAIN STREET",
                                             .city_line = "RIVERTON",
                                             .chart = chart_of(i),
                                             .birth_date = "700101",
                                             .billing_chart = "000000"});
        if (!records.write(number, record).ok() || !charts.write(chart_index_entry(chart_of(i), number)).ok() ||
            !names.write(name_index_entry(name_key(last, "ROBIN"), "01", number)).ok())
            return false;
    }
    if (!procedures.write(procedure_record({.number = "01110", .desc_1 = "PROPHYLAXIS", .fee = 4500})).ok())
        return false;
    return records.close().ok() && charts.close().ok() && names.close().ok() && procedures.close().ok();
}

// Terminal t's charges: each for another of its patients, each amount its own (t, i).
std::string script(int terminal, int charges) {
    // After 100 charges the patients come round again, but i keeps rising in the amount, so a pair
    // of chart and amount stays unique. For terminal 1 and i = 7 the keys are chart 207 and amount
    // 2000.07, that is 200007 cents.
    std::string keys;
    for (int i = 0; i < charges; ++i) {
        const int cents = (terminal + 1) * 100000 + i;
        keys += std::to_string(100 + terminal * PATIENTS_PER_TERMINAL + i % PATIENTS_PER_TERMINAL) +
                "{ENTER}Y{TAB}{TAB}{TAB}01110{TAB}" + std::to_string(cents / 100) + "." +
                encode_unsigned(cents % 100, 2) + "{ENTER}";
    }
    return keys + "{ESC}";
}

// One terminal: waits for the start signal, enters its charges, writes its seconds to `out`.
[[noreturn]] void terminal_process(const fs::path& dir, int terminal, int charges, int start, int out) {
    // The keys are made before the wait, so parsing them is not part of the terminal's own
    // seconds.
    std::vector<Key> keys;
    std::string error;
    parse_key_script(script(terminal, charges), keys, error);
    char go;
    // Blocks until the parent writes, and takes a single byte so that the other terminals find
    // theirs. If the parent ends first, the read meets the end of the pipe and the process quits.
    if (::read(start, &go, 1) != 1) ::_exit(1);
    double seconds = 0;
    {
        // The inner block destroys the session and the terminal before _exit, which runs no
        // destructors.
        VirtualTerminal term(std::move(keys));
        term.keep_snapshots = false;
        TestClock clock;
        Session session(dir, term, clock);
        auto begin = std::chrono::steady_clock::now();
        // Running out of keys is accepted as an end of the run: the seconds are still taken and
        // sent.
        try {
            session.run("KRV03004");
        } catch (const KeysRanOut&) {
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    }
    ::_exit(::write(out, &seconds, sizeof seconds) == sizeof seconds ? 0 : 1);
}

// wall runs from the first start signal until the last terminal process has ended; slowest is the
// longest time a terminal measured for itself, which leaves out building its session. With these
// defaults an early return reports the check as not passed.
struct Figures {
    double wall = 0;
    double slowest = 0;
    bool every_charge_once = false;
};

Figures time_terminals(const fs::path& dir, int terminals, int charges) {
    Figures figures;
    // Taken before any terminal runs, so that the check can pass over records already there. The
    // file must exist, as file_size throws without it.
    const std::uintmax_t before = fs::file_size(dir / TRANSACTION_FILE);
    int start[2], out[2];
    if (::pipe(start) != 0 || ::pipe(out) != 0) return figures;
    std::vector<pid_t> children;
    for (int t = 0; t < terminals; ++t) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::close(start[1]);
            ::close(out[0]);
            // This call does not return, so a child never goes on with the parent's fork loop.
            terminal_process(dir, t, charges, start[0], out[1]);
        }
        children.push_back(pid);
    }
    ::close(start[0]);
    ::close(out[1]);
    auto begin = std::chrono::steady_clock::now();
    for (int t = 0; t < terminals; ++t)
        if (::write(start[1], "g", 1) != 1) return figures;
    // The results are read only after the waits: each is one double, which rests in the pipe's
    // buffer until then.
    for (pid_t pid : children) ::waitpid(pid, nullptr, 0);
    figures.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    double seconds = 0;
    // The loop ends because no write end is left: the parent closed its own and the children are
    // gone. With one still open the read would block.
    while (::read(out[0], &seconds, sizeof seconds) == sizeof seconds)
        figures.slowest = std::max(figures.slowest, seconds);
    ::close(start[1]);
    ::close(out[0]);

    // Every charge once and whole.
    SequentialFile file(dir / TRANSACTION_FILE, TRANSACTION_LENGTH);
    if (!file.open(OpenMode::input).ok()) return figures;
    // Counts the new records by chart and amount, so a charge written twice shows as 2.
    std::map<std::pair<std::string, std::int64_t>, int> seen;
    std::string record;
    std::size_t count = 0;
    bool whole = true;
    while (file.read_next(record).ok()) {
        if (count++ < before / TRANSACTION_LENGTH) continue;
        std::optional<Transaction> t = decode_transaction(record);
        if (!t)
            whole = false;
        else
            ++seen[{t->patient_chart, t->amount}];
    }
    std::ignore = file.close();
    // The total catches surplus records and the loops below catch lost or doubled ones. Looking up
    // a missing pair creates it with 0, which fails the test for 1. The sums for chart and amount
    // must match those in script().
    bool once = whole && count - before / TRANSACTION_LENGTH == static_cast<std::size_t>(terminals * charges);
    for (int t = 0; t < terminals && once; ++t)
        for (int i = 0; i < charges && once; ++i)
            once = seen[{chart_of(t * PATIENTS_PER_TERMINAL + i % PATIENTS_PER_TERMINAL), (t + 1) * 100000 + i}] == 1;
    figures.every_charge_once = once;
    return figures;
}

}  // namespace

int main(int argc, char** argv) {
    const int charges = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int terminals = argc > 2 ? std::atoi(argv[2]) : 3;
    if (charges <= 0 || terminals <= 0) {
        std::fprintf(stderr, "usage: terminals_bench [CHARGES_PER_TERMINAL] [TERMINALS]\n");
        return 64;
    }
    // The single terminal goes first as the yardstick, each round in a fresh directory.
    for (int count : {1, terminals}) {
        fs::path dir = fs::temp_directory_path() /
                       ("korvenda-terminals-bench-" + std::to_string(std::random_device{}()));
        // Both rounds get patients for all terminals, so the single terminal works against files
        // of the same size.
        if (!make_office(dir, terminals * PATIENTS_PER_TERMINAL)) {
            std::fprintf(stderr, "cannot make the installation in %s\n", dir.c_str());
            return 1;
        }
        Figures f = time_terminals(dir, count, charges);
        // With 3 terminals, 1000 charges each and 6 s for both times, this prints 6000 us per
        // charge on a terminal and 2000 us per charge of the installation.
        std::printf("%d terminal%s x %d charges: %.3f s in all, the slowest terminal %.3f s: %.1f us per charge on "
                    "a terminal, %.1f us per charge of the installation; every charge once and whole: %s\n",
                    count, count == 1 ? "" : "s", charges, f.wall, f.slowest, f.slowest * 1e6 / charges,
                    f.wall * 1e6 / (count * charges), f.every_charge_once ? "yes" : "NO");
        std::error_code ec;
        fs::remove_all(dir, ec);
        // With TERMINALS given as 1 both entries of the list are equal, and this stops a second,
        // identical round.
        if (count == terminals) break;
    }
    return 0;
}
