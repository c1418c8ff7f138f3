// Times the insurance claims: CLAIMS claims of actual services (10 service lines each) entered
// and saved by KRV01005 in one headless run, then printed with the billing report by KRV01013;
// and the claim's own output work (form image, saved records, billing entry, charges) alone.
//
//   claims_bench [CLAIMS] [PATIENTS]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>

#include "bench/headless.h"
#include "claims/claim_form.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/system_data.h"
#include "tools/commands.h"

namespace {

using namespace krv;
namespace fs = std::filesystem;

// claims_script picks procedure numbers modulo this count, so each one it types is in the file
// that build_office writes.
constexpr int PROCEDURES = 20;
// As this is below PROCEDURES, the lines of one claim have different procedures: claim 15 takes 15
// to 19, then 0 to 4.
constexpr int LINES_PER_CLAIM = 10;

std::string chart_of(int patient) { return encode_unsigned(100 + patient, 6); }
std::string procedure_of(int n) { return encode_unsigned(1100 + n, 5); }

// Gives false at the first step that fails. The installation has to be set up first, since the
// steps after it open its files in io mode and rewrite record 1 of two of them.
bool build_office(const fs::path& dir, int patients) {
    std::ostringstream err;
    if (init_installation(dir, DEFAULT_PASSWORD, err) != 0) return false;
    SystemData sys = starting_system_data(DEFAULT_PASSWORD);
    put(sys.records[0], SYS_DENTIST_NAME, "ROSALIND VANTERHAVEN, D.D.S.");
    put(sys.records[1], SYS_PREPRINTED_CLAIMS, "N");
    put(sys.records[1], SYS_BILLING_INTERFACE, "X");
    if (!write_system_data(dir, sys).ok()) return false;

    RelativeFile companies = company_file(dir);
    if (!companies.open(OpenMode::io).ok()) return false;
    std::string header = blank_record(COMPANY_LENGTH);
    // The header holds the last company number in use. Company 1 is in record 2, one past its
    // number, and the patients below name it as "001".
    put(header, INS_LAST_NUMBER, "0001");
    std::string company = new_company_record();
    put(company, INS_NAME, "HARBORLINE DENTAL BENEFITS");
    put(company, INS_ADDRESS_1, "PO BOX 4410");
    put(company, INS_CITY, "MILLBROOK");
    put(company, INS_STATE, "OR");
    put(company, INS_ZIP, "97931");
    if (!companies.rewrite(1, header).ok() || !companies.write(2, company).ok() || !companies.close().ok())
        return false;

    IndexedFile procedures = procedure_file(dir);
    if (!procedures.open(OpenMode::io).ok()) return false;
    for (int n = 0; n < PROCEDURES; ++n) {
        std::string record = blank_record(PROCEDURE_LENGTH);
        put(record, PROC_NUMBER, procedure_of(n));
        put(record, PROC_DESC_1, "PROCEDURE " + std::to_string(n));
        // Fees rise by 100 from 2500, so procedure 0 costs 2500 and procedure 19 costs 4400.
        // sample_claim follows the same formula.
        put_unsigned(record, PROC_FEE, 2500 + 100 * n);
        put_unsigned(record, PROC_FUNDED_FEE, 2000);
        if (!procedures.write(record).ok()) return false;
    }
    if (!procedures.close().ok()) return false;

    RelativeFile master = patient_file(dir);
    IndexedFile charts = chart_index(dir);
    if (!master.open(OpenMode::io).ok() || !charts.open(OpenMode::io).ok()) return false;
    // Changes to both files are held until they are closed, so that a large office is not
    // committed record by record.
    master.hold_changes();
    charts.hold_changes();
    // Patient i goes to record i + 2, after this header, so the last record used is patients + 1:
    // 101 for 100 patients.
    if (!master.rewrite(1, new_patient_header(static_cast<std::uint32_t>(patients + 1))).ok()) return false;
    for (int i = 0; i < patients; ++i) {
        std::uint32_t number = static_cast<std::uint32_t>(i + 2);
        std::string r = blank_record(PATIENT_LENGTH);
        put(r, PAT_LAST_NAME, "PATIENT" + std::to_string(i));
        put(r, PAT_FIRST_NAME, "ROBIN");
        put(r, PAT_CHART, chart_of(i));
        put(r, PAT_BIRTH_DATE, "700101");
        put(r, PAT_SSN, "012345678");
        put(r, PAT_PRIMARY_COMPANY, "001");
        put(r, PAT_SECONDARY_COMPANY, "000");
        put(r, PAT_PRIMARY_INSURED, "000000");
        put(r, PAT_SECONDARY_INSURED, "000000");
        put(r, PAT_BILLING_CHART, "000000");
        // The index entry is the chart number followed by the record number, and has to name the
        // record just written for a lookup by chart to find this patient.
        if (!master.write(number, r).ok() || !charts.write(chart_of(i) + encode_record_number(number)).ok())
            return false;
    }
    // The held changes are saved here, so the status of each close counts as much as that of the
    // writes.
    return master.close().ok() && charts.close().ok();
}

// Builds the keys for the whole run in one string. Claims go round the patients: with 100
// patients, claims 0 and 100 are both for chart 100.
std::string claims_script(int claims, int patients) {
    std::string keys;
    for (int c = 0; c < claims; ++c) {
        keys += std::to_string(100 + c % patients) + "{ENTER}{TAB}X{F4}{F4}";
        for (int l = 0; l < LINES_PER_CLAIM; ++l)
            keys += "{TAB}{TAB}12{TAB}10{TAB}26{TAB}" + procedure_of((c + l) % PROCEDURES) + "{ENTER}";
        keys += "{F5}S";
    }
    // A single {ESC} follows the last claim; with no claims it is the whole script.
    return keys + "{ESC}";
}

// A claim made in memory, with no file or program run, for the loop in main that times the output
// work alone. Its chart 000101 is the one build_office gives PATIENT1.
Claim sample_claim() {
    Claim c;
    c.actual = "X";
    c.carrier[0] = fit("HARBORLINE DENTAL BENEFITS", 40);
    c.patient_name = fit("ROBIN  . PATIENT1", 25);
    for (int l = 0; l < LINES_PER_CLAIM; ++l) {
        ServiceLine& s = c.lines[static_cast<std::size_t>(l)];
        s.description = fit("PROCEDURE " + std::to_string(l), 25);
        s.procedure = procedure_of(l);
        s.fee = 2500 + 100 * l;
        s.date = "121026";
        // The ten fees run from 2500 to 3400 and add 29500 to the total.
        c.total += s.fee;
    }
    c.chart = c.account = "000101";
    return c;
}

// User CPU seconds of the children that have ended so far: the programs' own work (the
// system time is mostly the disk syncs).
double children_cpu() {
    // RUSAGE_CHILDREN covers only children that have ended and been waited for. run_in_child waits
    // for its child before it returns, so the difference between a call before it and one after it
    // is the CPU time of that run.
    rusage usage{};
    ::getrusage(RUSAGE_CHILDREN, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec) + usage.ru_utime.tv_usec / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    const int claims = argc > 1 ? std::atoi(argv[1]) : 1000;
    const int patients = argc > 2 ? std::atoi(argv[2]) : 100;
    // The process number in the name keeps benchmarks running at the same time out of each other's
    // files.
    const fs::path dir = fs::temp_directory_path() / ("claims_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    if (!build_office(dir, patients)) {
        std::cerr << "claims_bench: cannot build the office in " << dir << "\n";
        return 1;
    }

    double cpu = children_cpu();
    bench::RunFigures entry = bench::run_in_child(dir, "KRV01005", claims_script(claims, patients));
    const double entry_cpu = children_cpu() - cpu;
    // Both counts come from the file size divided by the record length, less one record that is
    // not part of the claims; in the transaction file that is the placeholder at its start. They
    // are taken before KRV01013 runs, so they show what the entry run left.
    const auto saved = fs::file_size(dir / SAVE_REPORT_FILE) / CLAIM_WORK_LENGTH - 1;
    const auto charges = fs::file_size(dir / TRANSACTION_FILE) / TRANSACTION_LENGTH - 1;
    std::printf(
        "KRV01005  %d claims of %d lines saved headless: %.3f s, %.3f ms a claim (user CPU %.3f ms a claim; the "
        "rest is the disk sync of each claim's three files), peak %ld kB\n",
        claims, LINES_PER_CLAIM, entry.seconds, 1000.0 * entry.seconds / claims, 1000.0 * entry_cpu / claims,
        entry.peak_kb);
    // A saved form takes 57 records, so 57000 records are shown as 1000 forms. The casts give %ju
    // the type it expects.
    std::printf("          BILLINS.DAT %ju records (%ju forms), ARTRANS.DAT %ju charges, ended in %s\n",
                static_cast<std::uintmax_t>(saved), static_cast<std::uintmax_t>(saved / 57),
                static_cast<std::uintmax_t>(charges), entry.last_program);

    // A new starting value is needed because the counter already includes the entry run.
    cpu = children_cpu();
    // Prints the claims that the first run saved in the same directory, so the two runs cannot
    // change places.
    bench::RunFigures print = bench::run_in_child(dir, "KRV01013", "N{ENTER}");
    const double print_cpu = children_cpu() - cpu;
    std::printf(
        "KRV01013  %d forms and the billing report printed: %.3f s, %.3f ms a claim (user CPU %.3f ms), peak %ld kB, "
        "LPT1 %ju bytes\n",
        claims, print.seconds, 1000.0 * print.seconds / claims, 1000.0 * print_cpu / claims, print.peak_kb,
        static_cast<std::uintmax_t>(fs::file_size(dir / "LPT1")));

    const Claim claim = sample_claim();
    // Adding up the sizes makes use of every result, so the compiler cannot drop the work being
    // timed, and gives the average bytes per claim shown at the end.
    std::size_t bytes = 0;
    const int rounds = 100000;
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        bytes += saved_form(form_image(claim, FormUse::save, true)).size();
        bytes += billing_entry(claim).size() + charge_records(claim, "261222").size();
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // Seconds become microseconds per round: 0.5 s over 100000 rounds is 5.00 us.
    std::printf("output    form image, saved records, billing entry and charges: %.2f us a claim (%zu bytes)\n",
                1e6 * seconds / rounds, bytes / rounds);
    fs::remove_all(dir);
    return 0;
}
