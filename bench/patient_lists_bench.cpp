// Times whole headless runs of the selected records listing (KRV01012) and the mass update of
// a recall date (KRV01009) on a generated patient file: by default 99,998 patients. The
// listings go to LPT1: a zip code range that takes about a tenth of the patients (address and
// telephone listing), and one that takes nobody; the mass update posts "LAST OH" (and so
// "NEXT OH") to 494 charts. Each run is its own process, so its peak memory is its own.
//
//   patient_lists_bench [PATIENTS] [DIR]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "bench/generate.h"
#include "bench/headless.h"

namespace {

using namespace krv;
using bench::file_kb;
using bench::run_in_child;
namespace fs = std::filesystem;

void report(const char* what, const bench::RunFigures& f, const fs::path& lpt1) {
    std::printf("%-44s %7.3f s  peak %6ld KB  LPT1 %6ld KB  ended in %s (code %d)\n", what, f.seconds, f.peak_kb,
                file_kb(lpt1), f.last_program, f.code);
}

std::string mass_update_keys(long patients) {
    std::string keys = "02{ENTER}01{TAB}15{TAB}27{ENTER}";
    for (long i = 0; i < 494; ++i) keys += std::to_string(1 + (i * 197) % patients) + "{ENTER}y";
    return keys + "{F2}";
}

}  // namespace

int main(int argc, char** argv) {
    const long patients = argc > 1 ? std::atol(argv[1]) : 99998;
    const fs::path dir = argc > 2 ? fs::path(argv[2]) : fs::temp_directory_path() / "korvenda-patient-lists-bench";
    std::error_code ec;
    fs::remove_all(dir, ec);
    bench::Generated g = bench::generate_installation(dir, patients, 0, 0, 0);
    if (!g.ok) {
        std::fprintf(stderr, "generating failed: %s\n", g.error.c_str());
        return 1;
    }
    std::printf("%ld patients, PATIENT.DAT %ld KB, PATNAME.DAT %ld KB\n", g.patients, file_kb(dir / "PATIENT.DAT"),
                file_kb(dir / "PATNAME.DAT"));
    const fs::path lpt1 = dir / "LPT1";

    struct Listing {
        const char* what;
        const char* keys;
    } listings[] = {
        {"selected records, a tenth, address listing", "11{ENTER}97000{TAB}97099{ENTER}a"},
        {"selected records, a tenth, telephone listing", "11{ENTER}97000{TAB}97099{ENTER}t"},
        {"selected records, nobody", "11{ENTER}00000{TAB}00001{ENTER}a"},
    };
    for (const Listing& l : listings) {
        fs::remove(lpt1, ec);
        report(l.what, run_in_child(dir, "KRV01012", l.keys), lpt1);
    }
    fs::remove(lpt1, ec);
    report("mass update of 494 charts", run_in_child(dir, "KRV01009", mass_update_keys(g.patients)), lpt1);
    fs::remove_all(dir, ec);
    return 0;
}
