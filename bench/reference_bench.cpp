// Times whole headless runs of the reference data programs: the insurance company master list
// (KRV01007) of 999 companies, the procedure listing (KRV01008) of 10,000 procedures, and
// patient registration (KRV01010) adding 10,000 patients through its two screens. Each run is
// its own process, so its peak memory is its own.
//
//   reference_bench [PATIENTS] [DIR]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/headless.h"
#include "data/any_file.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "tools/commands.h"

namespace {

using namespace krv;
using bench::file_kb;
using bench::run_in_child;
namespace fs = std::filesystem;

constexpr int COMPANIES = 999;
constexpr int PROCEDURES = 10000;

// Fills the company file in one go: the records are collected in memory, then handed to
// replace_file with the header in front. The header's last number has to agree with the number of
// company records that follow it.
bool write_companies(const fs::path& dir) {
    std::vector<std::string> records;
    std::string header = blank_record(COMPANY_LENGTH);
    put_unsigned(header, INS_LAST_NUMBER, COMPANIES);
    records.push_back(header);
    // The factor 7919 has no divisor in common with 1000, so the 999 names all differ: company 1
    // becomes CARRIER 919, company 2 CARRIER 838. Beyond 1000 companies the names would repeat.
    for (int i = 1; i <= COMPANIES; ++i) {
        std::string r = new_company_record();
        // names in an order other than the numbers', so that the sort has work
        put(r, INS_NAME, "CARRIER " + encode_unsigned((i * 7919) % 1000, 3) + " MUTUAL");
        put(r, INS_ADDRESS_1, std::to_string(i) + " INSURANCE PLAZA");
        put(r, INS_CITY, "SPRINGFIELD");
        put(r, INS_STATE, "IL");
        put_unsigned(r, INS_ZIP, 62700 + i % 100);
        // Every third company gets a four-digit extension, 1003 for company 3 up to 1999 for
        // company 999; the others get 0.
        put_unsigned(r, INS_ZIP_EXT, i % 3 ? 0 : 1000 + i);
        records.push_back(r);
    }
    return replace_file(dir, file_layout(COMPANY_FILE), records).ok();
}

bool write_procedures(const fs::path& dir) {
    std::vector<std::string> records;
    // Numbers are made in ascending order, 00001 to 10000, and five digits leave room up to 99999.
    for (int i = 1; i <= PROCEDURES; ++i) {
        std::string r = blank_record(PROCEDURE_LENGTH);
        put(r, PROC_NUMBER, encode_unsigned(i, 5));
        put(r, PROC_DESC_1, "PROCEDURE " + std::to_string(i));
        put(r, PROC_DESC_2, i % 2 ? "" : "SECOND LINE");
        // The remainder keeps the fee to six digits: procedure 7299 gets 999963, procedure 7300
        // wraps round to 100.
        put_unsigned(r, PROC_FEE, (i * 137) % 1000000);
        put_unsigned(r, PROC_FUNDED_FEE, (i * 71) % 1000000);
        records.push_back(r);
    }
    return replace_file(dir, file_layout(PROCEDURE_FILE), records).ok();
}

// Patient n: chart n, a last name shared by ten patients, a first name of its own.
std::string registration_keys(int patients) {
    // One script drives the whole run, so the tabs and enters must match the order of the fields
    // on the screens; a key too many or too few would shift all the input after it.
    std::string keys = "1";
    for (int i = 1; i <= patients; ++i) {
        // The integer division forms the name groups: patients 10 to 19 are PATIENT1, while
        // PATIENT0 has only nine, 1 to 9.
        keys += std::to_string(i) + "{TAB}{TAB}{TAB}PATIENT" + std::to_string(i / 10) + "{TAB}FIRST" +
                std::to_string(i) + "{TAB}{TAB}" + std::to_string(i) + " MAIN ST{TAB}SPRINGFIELD IL{TAB}62701" +
                "{TAB}M{TAB}05{TAB}04{TAB}80{ENTER}1{ENTER}";
    }
    return keys + "{F1}{ESC}";
}

double per_item_ms(double seconds, int items) { return seconds * 1000.0 / items; }

}  // namespace

int main(int argc, char** argv) {
    const int patients = argc > 1 ? std::atoi(argv[1]) : 10000;
    fs::path dir = argc > 2 ? fs::path(argv[2])
                            : fs::temp_directory_path() / ("korvenda-bench-" + std::to_string(::getpid()));
    // Whatever DIR held before is deleted here, so it must not name a directory with data to keep.
    fs::remove_all(dir);
    std::ostringstream err;
    // The order matters: the installation is made first, then its company and procedure files are
    // replaced. The first failure skips the rest.
    if (init_installation(dir, DEFAULT_PASSWORD, err) != 0 || !write_companies(dir) || !write_procedures(dir)) {
        std::fprintf(stderr, "could not make the installation in %s: %s\n", dir.c_str(), err.str().c_str());
        return 1;
    }

    bench::RunFigures list = run_in_child(dir, "KRV01007", "");
    std::printf("company master list KRV01007: %d companies, %.3f s, peak memory %.1f MB, LPT1 %ld KB\n", COMPANIES,
                list.seconds, list.peak_kb / 1024.0, file_kb(dir / "LPT1"));
    // Removed so that the size printed next is that of the procedure listing alone.
    fs::remove(dir / "LPT1");
    bench::RunFigures listing = run_in_child(dir, "KRV01008", "");
    std::printf("procedure listing   KRV01008: %d procedures, %.3f s, peak memory %.1f MB, LPT1 %ld KB\n", PROCEDURES,
                listing.seconds, listing.peak_kb / 1024.0, file_kb(dir / "LPT1"));

    bench::RunFigures added = run_in_child(dir, "KRV01010", registration_keys(patients));
    std::printf("registration        KRV01010: %d patients added in %.2f s, %.3f ms a patient, peak memory %.1f MB\n",
                patients, added.seconds, per_item_ms(added.seconds, patients), added.peak_kb / 1024.0);
    std::printf("  PATIENT.DAT %ld KB, PATCHART.DAT %ld KB, PATNAME.DAT %ld KB\n", file_kb(dir / "PATIENT.DAT"),
                file_kb(dir / "PATCHART.DAT"), file_kb(dir / "PATNAME.DAT"));
    // A run counts as good only if it returned 0 and ended in KRV01000. Others are reported after
    // the figures, and the exit code stays 0.
    for (const bench::RunFigures* f : {&list, &listing, &added})
        if (f->code != 0 || std::string(f->last_program) != "KRV01000")
            std::printf("a run ended with code %d in %s\n", f->code, f->last_program);

    // A directory given on the command line is kept, with the files the runs left in it.
    if (argc <= 2) fs::remove_all(dir);
    return 0;
}
