// Times the charges entry (KRV03004) on the virtual terminal: 10,000 charges for 1,000
// patients in one headless run, each charge typed as a person would (chart, confirmation,
// date left as shown, procedure, amount), the screen drawn and read at every key wait.
//
//   charges_bench [CHARGES] [PATIENTS]
//
// Two orders are timed: a visit order (the charges of one patient one after another, so only
// the first is looked up and confirmed) and a round order (every charge for another patient,
// each one looked up and confirmed). Each order runs twice: as a headless run does (a text
// snapshot of the screen at every key wait, handed on to be printed), and with the forms drawn
// but no snapshot taken, which is the program's own cost.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/record.h"
#include "data/records.h"
#include "runtime/clock.h"
#include "runtime/session.h"
#include "runtime/terminal.h"
#include "tools/commands.h"

namespace {

using namespace krv;
namespace fs = std::filesystem;

constexpr int PROCEDURES = 20;

std::string chart_of(int patient) { return encode_unsigned(100 + patient, 6); }
std::string procedure_of(int n) { return encode_unsigned(1100 + n, 5); }

bool add_patients(const fs::path& dir, int count) {
    RelativeFile patients = patient_file(dir);
    IndexedFile charts = chart_index(dir);
    IndexedFile names = name_index(dir);
    if (!patients.open(OpenMode::io).ok() || !charts.open(OpenMode::io).ok() || !names.open(OpenMode::io).ok())
        return false;
    patients.hold_changes();
    charts.hold_changes();
    names.hold_changes();
    for (int i = 0; i < count; ++i) {
        std::uint32_t number = static_cast<std::uint32_t>(i + 2);  // record 1 is the header
        std::string last = "PATIENT" + std::to_string(i);
        std::string record = patient_record({.last_name = last,
                                             .first_name = "ROBIN",
                                             .middle_initial = "M",
                                             .address = std::to_string(i) + " MAIN STREET",
                                             .city_line = "RIVERTON",
                                             .chart = chart_of(i),
                                             .birth_date = "700101",
                                             // Every fourth patient is billed to the account of the patient before.
                                             .billing_chart = i % 4 == 3 ? chart_of(i - 1) : "000000"});
        if (!patients.write(number, record).ok()) return false;
        if (!charts.write(chart_index_entry(chart_of(i), number)).ok()) return false;
        if (!names.write(name_index_entry(name_key(last, "ROBIN"), "01", number)).ok()) return false;
    }
    return patients.close().ok() && charts.close().ok() && names.close().ok();
}

bool add_procedures(const fs::path& dir) {
    IndexedFile procedures = procedure_file(dir);
    if (!procedures.open(OpenMode::io).ok()) return false;
    for (int n = 0; n < PROCEDURES; ++n) {
        std::string record = procedure_record({.number = procedure_of(n),
                                               .desc_1 = "PROCEDURE " + std::to_string(n),
                                               .fee = 2500 + 100 * n,
                                               .funded_fee = 2000});
        if (!procedures.write(record).ok()) return false;
    }
    return procedures.close().ok();
}

// The keys of `charges` charges; visit order gives each patient its charges in a row.
std::string script(int charges, int patients, bool visit_order) {
    std::string keys;
    std::mt19937 random(7);
    int per_patient = charges / patients;
    int previous = -1;
    for (int i = 0; i < charges; ++i) {
        int patient = visit_order ? i / per_patient : i % patients;
        if (patient != previous) {
            keys += std::to_string(100 + patient) + "{ENTER}Y";
        } else {
            keys += "{ENTER}";
        }
        previous = patient;
        keys += "{TAB}{TAB}{TAB}" + procedure_of(static_cast<int>(random() % PROCEDURES));
        // Two charges in three at the fee, the others with an amount typed in.
        if (i % 3 == 2) keys += "{TAB}" + std::to_string(10 + random() % 500) + ".50";
        keys += "{ENTER}";
    }
    return keys + "{ESC}";
}

struct Timing {
    double seconds = 0;
    std::uintmax_t written = 0;
};

bool time_run(const fs::path& dir, const std::string& keys_text, bool snapshots, Timing& timing) {
    std::vector<Key> keys;
    std::string error;
    if (!parse_key_script(keys_text, keys, error)) return false;
    std::uintmax_t before = fs::file_size(dir / TRANSACTION_FILE);
    VirtualTerminal term(std::move(keys));
    term.keep_snapshots = false;
    std::uintmax_t snapshot_bytes = 0;
    if (snapshots)
        term.on_snapshot = [&](const VirtualTerminal::Snapshot& s) {
            snapshot_bytes += s.heading().size() + s.screen.size();
        };
    TestClock clock;
    Session session(dir, term, clock);
    auto start = std::chrono::steady_clock::now();
    try {
        session.run("KRV03004");
    } catch (const KeysRanOut&) {
    }
    timing.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    timing.written = (fs::file_size(dir / TRANSACTION_FILE) - before) / TRANSACTION_LENGTH;
    return !snapshots || snapshot_bytes > 0;
}

}  // namespace

int main(int argc, char** argv) {
    const int charges = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int patients = argc > 2 ? std::atoi(argv[2]) : 1000;
    if (charges <= 0 || patients <= 0 || charges < patients) {
        std::fprintf(stderr, "usage: charges_bench [CHARGES] [PATIENTS]  (CHARGES >= PATIENTS > 0)\n");
        return 64;
    }
    fs::path dir = fs::temp_directory_path() / ("korvenda-charges-bench-" + std::to_string(std::random_device{}()));
    if (init_installation(dir, DEFAULT_PASSWORD, std::cerr) != 0) return 1;
    int status = 0;
    if (!add_patients(dir, patients) || !add_procedures(dir)) {
        std::fprintf(stderr, "could not set up the patients and procedures in %s\n", dir.c_str());
        status = 1;
    }
    for (int round = 0; round < 4 && !status; ++round) {
        bool visit_order = round < 2, snapshots = round % 2 == 0;
        Timing timing;
        if (!time_run(dir, script(charges, patients, visit_order), snapshots, timing)) {
            status = 1;
            break;
        }
        if (timing.written != static_cast<std::uintmax_t>(charges)) {
            std::fprintf(stderr, "expected %d charges written, found %ju\n", charges, timing.written);
            status = 1;
        }
        std::printf("%s order, %s: %d charges for %d patients in %.3f s: %.1f us per charge\n",
                    visit_order ? "visit" : "round",
                    snapshots ? "headless with snapshots" : "forms drawn, no snapshots", charges, patients,
                    timing.seconds, timing.seconds * 1e6 / charges);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
    return status;
}
