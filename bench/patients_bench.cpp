// Times the patient file utilities on a generated installation of 99,998 patients, a tenth of
// them inactive, with one name group of 99 patients: the file statistics (KRV02001) and the
// inactive list (KRV02002) as whole headless runs, one patient delete (KRV02003) from the
// middle of the large name group as a whole headless run, and the delete itself (look-up,
// the grouped change of the three files, its commit) repeated in the middle of that group.
//
//   patients_bench [PATIENTS] [DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/generate.h"
#include "bench/headless.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patient_indexes.h"
#include "data/patients.h"
#include "runtime/file_group.h"

namespace {

using namespace krv;
using bench::file_kb;
using bench::run_in_child;
namespace fs = std::filesystem;

constexpr std::uint32_t GROUP_FIRST = 50001;  // record numbers of the large name group
constexpr std::uint32_t GROUP_SIZE = 99;
constexpr int TIMED_DELETES = 20;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every tenth patient inactive (codes A to C), and the patients of records GROUP_FIRST on in
// one name group; then the indexes are rebuilt to match.
bool shape_patients(const fs::path& dir, long patients) {
    RelativeFile file = patient_file(dir);
    if (!file.open(OpenMode::io).ok()) return false;
    file.hold_changes();
    std::string record;
    for (std::uint32_t n = 2; n <= static_cast<std::uint32_t>(patients) + 1; ++n) {
        const bool grouped = n >= GROUP_FIRST && n < GROUP_FIRST + GROUP_SIZE;
        if (!file.read(n, record).ok()) return false;
        const std::string before = record;
        put(record, PAT_INACTIVE_CODE, n % 10 == 0 ? std::string(1, static_cast<char>('A' + n / 10 % 3)) : " ");
        if (grouped) {
            put(record, PAT_LAST_NAME, "LARGEGROUP");
            put(record, PAT_FIRST_NAME, "ANNA");
        }
        if (record != before && !file.rewrite(n, record).ok()) return false;
    }
    if (!file.close().ok()) return false;
    return rebuild_patient_indexes(dir).ok();
}

// The chart of the patient at a sequence of the large group.
std::string group_chart(const fs::path& dir, const std::string& sequence) {
    IndexedFile names = name_index(dir);
    RelativeFile patients = patient_file(dir);
    if (!names.open(OpenMode::input).ok() || !patients.open(OpenMode::input).ok()) return {};
    PatientLookup r = look_up_name(names, patients, name_key("LARGEGROUP", "ANNA"), sequence);
    return r.result == PatientLookup::found ? std::string(get(r.record, PAT_CHART)) : std::string();
}

struct DeleteTimes {
    std::vector<double> whole, begin, change, commit;  // milliseconds
};

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Deletes the patient at sequence "40" of the group, again and again, each delete timed from
// the chart look-up to the commit, and by its parts: joining the files, the change, the commit.
DeleteTimes timed_deletes(const fs::path& dir) {
    DeleteTimes times;
    RelativeFile patients = patient_file(dir);
    IndexedFile charts = chart_index(dir), names = name_index(dir);
    if (!patients.open(OpenMode::io).ok() || !charts.open(OpenMode::io).ok() || !names.open(OpenMode::io).ok())
        return times;
    for (int i = 0; i < TIMED_DELETES; ++i) {
        std::string chart;
        {
            PatientLookup middle = look_up_name(names, patients, name_key("LARGEGROUP", "ANNA"), "40");
            if (middle.result != PatientLookup::found) break;
            chart = std::string(get(middle.record, PAT_CHART));
        }
        auto start = std::chrono::steady_clock::now();
        PatientLookup found = look_up_chart(charts, patients, chart);
        if (found.result != PatientLookup::found) break;
        FileGroup group;
        group.add(patients).add(charts).add(names);
        auto begun = std::chrono::steady_clock::now();
        if (!group.begin().ok()) break;
        auto changing = std::chrono::steady_clock::now();
        DeleteResult r = delete_patient(charts, names, patients, found.record, found.number);
        if (r.result != DeleteResult::deleted) break;
        auto committing = std::chrono::steady_clock::now();
        if (!group.commit().ok()) break;
        times.whole.push_back(seconds_since(start) * 1000);
        times.begin.push_back(std::chrono::duration<double>(changing - begun).count() * 1000);
        times.change.push_back(std::chrono::duration<double>(committing - changing).count() * 1000);
        times.commit.push_back(seconds_since(committing) * 1000);
    }
    return times;
}

}  // namespace

int main(int argc, char** argv) {
    const long patients = argc > 1 ? std::atol(argv[1]) : 99998;
    fs::path dir = argc > 2 ? fs::path(argv[2])
                            : fs::temp_directory_path() / ("korvenda-bench-" + std::to_string(::getpid()));
    fs::remove_all(dir);

    auto start = std::chrono::steady_clock::now();
    bench::Generated g = bench::generate_installation(dir, patients, 0, 0, 0);
    if (!g.ok || !shape_patients(dir, patients)) {
        std::fprintf(stderr, "could not generate the patient files in %s: %s\n", dir.c_str(), g.error.c_str());
        return 1;
    }
    std::printf("patients: %ld (a tenth inactive, one name group of %u), PATIENT.DAT %ld KB, generated in %.2f s\n",
                patients, GROUP_SIZE, file_kb(dir / "PATIENT.DAT"), seconds_since(start));

    bench::RunFigures statistics = run_in_child(dir, "KRV02001", "x");
    std::printf("file statistics KRV02001: %.3f s, peak memory %.1f MB\n", statistics.seconds,
                statistics.peak_kb / 1024.0);
    bench::RunFigures inactive = run_in_child(dir, "KRV02002", "{ENTER}");
    std::printf("inactive list   KRV02002: %.3f s, peak memory %.1f MB, LPT1 %ld KB\n", inactive.seconds,
                inactive.peak_kb / 1024.0, file_kb(dir / "LPT1"));

    const std::string chart = group_chart(dir, "50");
    bench::RunFigures deleted = run_in_child(dir, "KRV02003", "GRANITEX{ENTER}" + chart + "{ENTER}y{ESC}");
    std::printf("patient delete  KRV02003: %.3f s for a whole run deleting sequence 50 of %u\n", deleted.seconds,
                GROUP_SIZE);

    DeleteTimes times = timed_deletes(dir);
    if (!times.whole.empty()) {
        std::printf("one delete in the middle of the group, %zu deletes, look-up to commit: median %.2f ms "
                    "(fastest %.2f, slowest %.2f); joining the files %.2f ms, the change %.2f ms, the commit "
                    "%.2f ms\n",
                    times.whole.size(), median(times.whole), *std::min_element(times.whole.begin(), times.whole.end()),
                    *std::max_element(times.whole.begin(), times.whole.end()), median(times.begin),
                    median(times.change), median(times.commit));
    }
    if (statistics.code != 0 || inactive.code != 0 || deleted.code != 0 || times.whole.size() != TIMED_DELETES)
        std::printf("a run did not end as it should: codes %d / %d / %d, %zu deletes\n", statistics.code, inactive.code,
                    deleted.code, times.whole.size());

    if (argc <= 2) fs::remove_all(dir);
    return 0;
}
