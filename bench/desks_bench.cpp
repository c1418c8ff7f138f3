// Times the changes of several desks at once on one installation: each desk a process of its own,
// all started together, each working headless as a person would: adding patients (KRV01010),
// saving claims (KRV01005) or entering charges (KRV03004), the desks taking the three in turn.
// For each kind, the time per change (from the first key of one change to the first key of the
// next: the screens and the save) with one desk alone and with all the desks at once, median and
// 99th percentile; and whether every change was saved once.
//
//   desks_bench [DESKS] [PERCENT]     (PERCENT of 200 registrations, 200 claims, 1,000 charges a desk)
//
// The installations are made in the temporary folder: TMPDIR=/dev/shm leaves out the disk's
// syncs and shows what the desks cost each other through the locks alone.
#include <sys/wait.h>
#include <unistd.h>
#include <tuple>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/generate.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/clock.h"
#include "runtime/record_file.h"
#include "runtime/session.h"
#include "runtime/terminal.h"

namespace {

using namespace krv;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr long PATIENTS = 2000;
constexpr int CLAIM_LINES = 2;
constexpr std::size_t ENTRY_LENGTH = 80;  // one billing report entry of FORMPRNT.DAT a claim

enum class Kind { registration, claim, charge };
constexpr Kind KINDS[] = {Kind::registration, Kind::claim, Kind::charge};

const char* program_of(Kind kind) {
    switch (kind) {
        case Kind::registration: return "KRV01010";
        case Kind::claim: return "KRV01005";
        default: return "KRV03004";
    }
}

const char* name_of(Kind kind) {
    switch (kind) {
        case Kind::registration: return "registration";
        case Kind::claim: return "claim";
        default: return "charge";
    }
}

// What the checks compare against: `insured` supplies the charts for the claim scripts, and the
// two counts are taken before any desk starts, so every_change_once can tell what the desks added
// from what the generator wrote.
struct Office {
    fs::path dir;
    std::vector<std::string> insured;                            // charts of patients with a primary carrier
    std::uintmax_t entries_before = 0, transactions_before = 0;  // records of FORMPRNT.DAT, ARTRANS.DAT
};

// Makes a fresh installation with no accounts and no transactions. The header record of the
// patient file is skipped, as it is no patient. An office without insured patients is refused,
// because change_keys takes a remainder by insured.size(), which must not be 0.
bool make_office(Office& office) {
    office.dir = fs::temp_directory_path() / ("korvenda-desks-bench-" + std::to_string(std::random_device{}()));
    if (!bench::generate_installation(office.dir, PATIENTS, 0, 0, 0).ok) return false;
    RelativeFile patients = patient_file(office.dir);
    if (!patients.open(OpenMode::input).ok()) return false;
    std::string record;
    while (patients.read_next(record).ok())
        if (!is_patient_header(record) && get(record, PAT_PRIMARY_COMPANY) != "000")
            office.insured.emplace_back(get(record, PAT_CHART));
    std::error_code ec;
    office.entries_before = fs::file_size(office.dir / SAVE_PRINT_FILE, ec) / ENTRY_LENGTH;
    office.transactions_before = fs::file_size(office.dir / TRANSACTION_FILE, ec) / TRANSACTION_LENGTH;
    return patients.close().ok() && !office.insured.empty();
}

// A desk's keys and where each of its changes begins among them.
struct Script {
    // The keys in script notation, where {TAB} is five characters but one key; this is why
    // positions are kept as key counts and not as offsets into the text.
    std::string keys;
    // One more entry than there are changes: the last is the key count of the whole script, which
    // closes the time of the last change.
    std::vector<std::size_t> starts;  // key counts
};

// Uses the same parser as desk_process, so that the counts agree with what the terminal there
// reports as taken.
std::size_t key_count(const std::string& keys) {
    std::vector<Key> parsed;
    std::string error;
    parse_key_script(keys, parsed, error);
    return parsed.size();
}

// Each desk has a block of 1,000 charts: change 5 of desk 2 registers 202005. The charts stay
// distinct only while a desk makes at most 1,000 registrations, which is 500 percent.
std::string registration_chart(int desk, int i) { return std::to_string(200000 + desk * 1000 + i); }
// The amount alone tells desk and change: change 7 of desk 0 is 100007 cents, desk 1 begins at
// 200000. every_change_once relies on this to find each charge again.
int charge_cents(int desk, int i) { return (desk + 1) * 100000 + i; }

std::string change_keys(Kind kind, const Office& office, int desk, int i) {
    // Name groups of ten on each desk: a name holds 99 patients at most.
    static const char* const FIRST_NAMES[] = {"ANN",  "BOB",  "CARA", "DAN", "EVE",  "FRED", "GWEN",
                                              "HUGO", "IDA",  "JON",  "KAY", "LEO",  "MAY",  "NED",
                                              "OLGA", "PAUL", "ROSA", "SAM", "TESS", "VIC"};
    switch (kind) {
        case Kind::registration:
            // The surname follows the desk and the first name the change, so 200 registrations
            // spread over 20 names make ten of each. Desk 26 would share the surname of desk 0.
            return registration_chart(desk, i) + "{TAB}{TAB}{TAB}NEWCOMER" +
                   std::string(1, static_cast<char>('A' + desk % 26)) + "{TAB}" + FIRST_NAMES[i % 20] +
                   "{ENTER}{ENTER}";
        case Kind::claim: {
            // Desks start 37 places apart in the list and wrap round at its end. Their ranges
            // overlap once a desk makes more changes than the gap to the next claim desk, so two
            // desks may save claims for the same patient.
            std::string keys = office.insured[static_cast<std::size_t>(desk * 37 + i) % office.insured.size()] +
                               "{ENTER}{TAB}X{F4}{F4}";
            // One service a turn, its amount in five digits from 01100 to 06000: change 0 enters
            // 01100 and then 01200. every_change_once expects CLAIM_LINES transactions from each
            // claim.
            for (int l = 0; l < CLAIM_LINES; ++l)
                keys += "{TAB}{TAB}12{TAB}10{TAB}26{TAB}" + encode_unsigned(1100 + 100 * ((i + l) % 50), 5) + "{ENTER}";
            return keys + "{F5}S";
        }
        default: {
            const int cents = charge_cents(desk, i);
            // Change 5 of desk 2 goes to chart 1 + 207 = 208 with 300005 cents, typed as 3000.05.
            // The cents need their two digits: a bare 5 after the point would read as fifty cents.
            return std::to_string(1 + (desk * 101 + i) % PATIENTS) + "{ENTER}Y{TAB}{TAB}{TAB}01100{TAB}" +
                   std::to_string(cents / 100) + "." + encode_unsigned(cents % 100, 2) + "{ENTER}";
        }
    }
}

Script script(Kind kind, const Office& office, int desk, int changes) {
    Script s;
    // Registration needs one key before the first change, typed once for the whole run. It is
    // counted before the loop, so starts[0] is 1 for this kind and 0 for the others.
    s.keys = kind == Kind::registration ? "1" : "";
    std::size_t count = key_count(s.keys);
    for (int i = 0; i < changes; ++i) {
        s.starts.push_back(count);
        std::string keys = change_keys(kind, office, desk, i);
        count += key_count(keys);
        s.keys += keys;
    }
    s.starts.push_back(count);  // the wait after the last change
    return s;
}

// One desk: waits for the start signal, makes its changes, writes the milliseconds of each to `out`.
[[noreturn]] void desk_process(const fs::path& dir, Kind kind, const Script& s, int start, int out) {
    // Parsing comes before the wait for the signal, so that a long script does not delay the desk
    // once the others have begun.
    std::vector<Key> keys;
    std::string error;
    parse_key_script(s.keys, keys, error);
    // Taken now because the keys are moved into the terminal below.
    const std::size_t total = keys.size();
    char go;
    // Blocks until the parent writes this desk's byte. If the parent goes away without writing it,
    // the pipe ends, read gives 0 and the desk leaves with 1.
    if (::read(start, &go, 1) != 1) ::_exit(1);
    std::vector<Clock::time_point> begun;
    int code = 0;
    {
        VirtualTerminal term(std::move(keys));
        term.keep_snapshots = false;
        // A change begins when exactly the keys before it have been taken. The next start looked
        // for is the one at begun.size(), so further snapshots at the same count add nothing. If a
        // start is passed without a snapshot, no later one matches either; the desk then sends too
        // few times and run_desks counts it as failed.
        term.on_snapshot = [&](const VirtualTerminal::Snapshot&) {
            const std::size_t taken = total - term.keys_left();
            if (begun.size() < s.starts.size() && taken == s.starts[begun.size()]) begun.push_back(Clock::now());
        };
        TestClock clock;
        Session session(dir, term, clock);
        // Running out of keys is an accepted end: `code` stays 0. Only a nonzero return from the
        // program itself makes the desk fail here.
        try {
            code = session.run(program_of(kind));
        } catch (const KeysRanOut&) {
        }
    }
    std::vector<double> ms;
    // The time of a change is the distance between two neighbouring starts, so 201 starts give 200
    // times.
    for (std::size_t i = 1; i < begun.size(); ++i)
        ms.push_back(std::chrono::duration<double, std::milli>(begun[i] - begun[i - 1]).count());
    // The count goes first, then the raw doubles; run_desks reads them in that order. Both ends
    // are the same program, so the sizes and byte order match.
    const std::size_t count = ms.size();
    bool sent = ::write(out, &count, sizeof count) == sizeof count &&
                ::write(out, ms.data(), count * sizeof(double)) == static_cast<ssize_t>(count * sizeof(double));
    ::_exit(sent && code == 0 ? 0 : 1);
}

struct Desk {
    Kind kind;
    int changes;
};

// The times of desks of the same kind are pooled; `wall` runs from just before the start signal
// until the last desk has been reaped.
struct Result {
    std::map<Kind, std::vector<double>> ms;  // the time of each change, by kind
    bool every_desk_ended_well = true;
    double wall = 0;
};

// All desks share one start pipe, and each has its own pipe for results. The position of a desk in
// `desks` is its number in the scripts, so every_change_once must be given the same list.
Result run_desks(const Office& office, const std::vector<Desk>& desks) {
    Result result;
    int start[2];
    if (::pipe(start) != 0) return result;
    std::vector<std::pair<pid_t, int>> children;
    for (std::size_t d = 0; d < desks.size(); ++d) {
        int out[2];
        if (::pipe(out) != 0) return result;
        // Built before the fork, so the child simply inherits it.
        const Script s = script(desks[d].kind, office, static_cast<int>(d), desks[d].changes);
        const pid_t pid = ::fork();
        // The child drops the ends it does not use. Were it to keep the writing end of the start
        // pipe, its own wait there could not end when the parent dies.
        if (pid == 0) {
            ::close(start[1]);
            ::close(out[0]);
            desk_process(office.dir, desks[d].kind, s, start[0], out[1]);
        }
        ::close(out[1]);
        // The parent has closed its writing end before the next fork, so no later desk inherits
        // it. A desk that dies early therefore gives end of file below instead of a read that
        // hangs.
        children.emplace_back(pid, out[0]);
    }
    ::close(start[0]);
    const auto begin = Clock::now();
    // One byte for each desk: each reads a single byte once, so none can take another's signal. A
    // desk that is not yet waiting finds its byte in the pipe.
    for (std::size_t d = 0; d < desks.size(); ++d)
        if (::write(start[1], "g", 1) != 1) return result;
    // Results are read before waitpid, since a desk whose times do not fit the pipe cannot exit
    // until they are read.
    for (std::size_t d = 0; d < children.size(); ++d) {
        auto [pid, out] = children[d];
        std::size_t count = 0;
        std::vector<double> ms;
        if (::read(out, &count, sizeof count) == sizeof count) {
            // A short read drops the times, and the size check below then marks the desk as
            // failed.
            ms.resize(count);
            if (::read(out, ms.data(), count * sizeof(double)) != static_cast<ssize_t>(count * sizeof(double)))
                ms.clear();
        }
        ::close(out);
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || ms.size() != static_cast<std::size_t>(desks[d].changes))
            result.every_desk_ended_well = false;
        auto& all = result.ms[desks[d].kind];
        all.insert(all.end(), ms.begin(), ms.end());
    }
    result.wall = std::chrono::duration<double>(Clock::now() - begin).count();
    ::close(start[1]);
    return result;
}

// Every registration's chart, every claim's billing entry and every charge once.
bool every_change_once(const Office& office, const std::vector<Desk>& desks) {
    // Works out again, from the formulas the scripts used, what each desk should have left, and
    // compares it with the files.
    IndexedFile charts = chart_index(office.dir);
    if (!charts.open(OpenMode::input).ok()) return false;
    std::size_t claims = 0, claim_services = 0;
    std::map<std::pair<std::string, std::int64_t>, int> charges;
    std::string record;
    bool once = true;
    for (std::size_t d = 0; d < desks.size(); ++d) {
        const int desk = static_cast<int>(d);
        for (int i = 0; i < desks[d].changes; ++i) {
            if (desks[d].kind == Kind::registration) {
                once = once && charts.read(registration_chart(desk, i), record).ok();
            } else if (desks[d].kind == Kind::claim) {
                ++claims;
                claim_services += CLAIM_LINES;
            } else {
                // Keyed by the six-digit chart and the amount, as a decoded transaction gives
                // them, with the number of savings still expected.
                ++charges[{encode_unsigned(1 + (desk * 101 + i) % PATIENTS, 6), charge_cents(desk, i)}];
            }
        }
    }
    std::ignore = charts.close();
    std::error_code ec;
    once = once && fs::file_size(office.dir / SAVE_PRINT_FILE, ec) / ENTRY_LENGTH == office.entries_before + claims;
    SequentialFile transactions(office.dir / TRANSACTION_FILE, TRANSACTION_LENGTH);
    if (!transactions.open(OpenMode::input).ok()) return false;
    std::size_t count = 0;
    // Passes over the transactions that were there before the desks began.
    for (std::uintmax_t skipped = 0; skipped < office.transactions_before; ++skipped)
        std::ignore = transactions.read_next(record);
    while (transactions.read_next(record).ok()) {
        std::optional<Transaction> t = decode_transaction(record);
        if (!t) return false;
        ++count;
        // Services of claims are not in the map and only raise `count`. A charge lost leaves 1
        // here and a charge saved twice leaves -1; both fail the test for 0.
        auto it = charges.find({t->patient_chart, t->amount});
        if (it != charges.end()) --it->second;
    }
    std::ignore = transactions.close();
    std::size_t charge_count = 0;
    for (const Desk& d : desks) charge_count += d.kind == Kind::charge ? static_cast<std::size_t>(d.changes) : 0;
    for (const auto& [charge, left] : charges) once = once && left == 0;
    // The total catches what the map cannot, such as a claim service saved twice. Eight desks at
    // 100 percent make 600 claims with 1,200 services and 2,000 charges: 3,200 transactions.
    return once && count == claim_services + charge_count;
}

// Takes its own copy, as it sorts. With 200 times, p = 0.5 gives index 100; the min keeps p = 1
// inside the vector. No times give 0.
double percentile(std::vector<double> ms, double p) {
    if (ms.empty()) return 0;
    std::sort(ms.begin(), ms.end());
    return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * static_cast<double>(ms.size())))];
}

int changes_of(Kind kind, int percent) {
    const int full = kind == Kind::charge ? 1000 : 200;
    return std::max(1, full * percent / 100);
}

}  // namespace

int main(int argc, char** argv) {
    const int desks = argc > 1 ? std::atoi(argv[1]) : 8;
    const int percent = argc > 2 ? std::atoi(argv[2]) : 100;
    // atoi gives 0 for text that is no number, so that ends here too.
    if (desks <= 0 || percent <= 0) {
        std::fprintf(stderr, "usage: desks_bench [DESKS] [PERCENT]\n");
        return 64;
    }
    std::map<Kind, std::vector<double>> alone;
    bool alone_once = true;
    // Each kind gets an installation of its own, so no run works on files another has grown.
    for (Kind kind : KINDS) {
        Office office;
        if (!make_office(office)) {
            std::fprintf(stderr, "desks_bench: cannot make the installation in %s\n", office.dir.c_str());
            return 1;
        }
        const std::vector<Desk> one{{kind, changes_of(kind, percent)}};
        Result r = run_desks(office, one);
        alone[kind] = r.ms[kind];
        alone_once = alone_once && r.every_desk_ended_well && every_change_once(office, one);
        fs::remove_all(office.dir);
    }
    Office office;
    if (!make_office(office)) return 1;
    std::vector<Desk> mix;
    for (int d = 0; d < desks; ++d) {
        // Eight desks make three of registration, three of claim and two of charge. With fewer
        // than three desks, a kind without a desk shows 0.00 in the right-hand columns.
        const Kind kind = KINDS[d % 3];
        mix.push_back({kind, changes_of(kind, percent)});
    }
    Result together = run_desks(office, mix);
    const bool together_once = together.every_desk_ended_well && every_change_once(office, mix);
    fs::remove_all(office.dir);

    std::printf("time per change, ms (median / 99th percentile): one desk alone | %d desks at once\n", desks);
    for (Kind kind : KINDS) {
        int count = 0;
        for (const Desk& d : mix) count += d.kind == kind ? 1 : 0;
        std::printf("  %-12s %8.2f / %8.2f   | %8.2f / %8.2f   (%d desk%s x %d)\n", name_of(kind),
                    percentile(alone[kind], 0.5), percentile(alone[kind], 0.99), percentile(together.ms[kind], 0.5),
                    percentile(together.ms[kind], 0.99), count, count == 1 ? "" : "s", changes_of(kind, percent));
    }
    std::printf("%d desks at once: %.2f s in all; every change saved once: alone %s, at once %s\n", desks,
                together.wall, alone_once ? "yes" : "NO", together_once ? "yes" : "NO");
    return alone_once && together_once ? 0 : 1;
}
