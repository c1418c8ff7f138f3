// KRV00002: rebuild the chart and name indexes of the patient master file.
//
// Reads PATIENT.DAT in record-number order and writes fresh PATCHART.DAT and PATNAME.DAT (the
// old ones stay until the new ones are complete). Anything left out of an index, and a raised
// HDR-HIGH-NUMBER, is listed on screen before the program returns to the utility menu.
#include <string>
#include <vector>

#include "data/patient_indexes.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {
namespace {

constexpr int FIRST_PROBLEM_LINE = 7;
constexpr int PROBLEM_LINES = 14;

void show_progress_screen(Terminal& term) {
    term.clear();
    show_product_title(term);
    term.put(6, 29, "REBUILDING PATIENT FILES");
    term.put(9, 34, "DO NOT DISTURB", BLINK);
    show_record_count(term, 0);
}

// The problems, a page of lines at a time, each page waiting for a key.
void show_problems(Terminal& term, const IndexRebuild& result) {
    const std::size_t count = result.problems.size();
    for (std::size_t first = 0; first < count; first += PROBLEM_LINES) {
        term.clear();
        show_product_title(term);
        term.put(3, 30, "PATIENT FILES REBUILT", HIGHLIGHT);
        term.put(5, 3,
                 "PATIENTS: " + std::to_string(result.patients) + "    CHART ENTRIES: " +
                     std::to_string(result.chart_entries) + "    NAME ENTRIES: " + std::to_string(result.name_entries));
        for (std::size_t i = first; i < count && i < first + PROBLEM_LINES; ++i)
            term.put(FIRST_PROBLEM_LINE + static_cast<int>(i - first), 3, describe(result.problems[i]));
        if (first + PROBLEM_LINES < count) term.put(21, 3, "MORE FOLLOWS", HIGHLIGHT);
        press_any_key(term, 22, 1, "Press any key to continue: ", 22, 28);
    }
}

void rebuild_patient_files(Session& session) {
    Terminal& term = session.term;
    show_progress_screen(term);
    IndexRebuild result = rebuild_patient_indexes(session.dir(), [&](long n) { show_record_count(term, n); });
    if (!result.ok()) {
        end_run_on(session, result.failure());
        return;
    }
    if (!result.problems.empty()) show_problems(term, result);
    session.transfer("KRV02000");
}

}  // namespace

KRV_PROGRAM("KRV00002", rebuild_patient_files, Use::alone);

}  // namespace krv
