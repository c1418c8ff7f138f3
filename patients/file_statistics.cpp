// KRV02001: the file statistics. Reads PATIENT.DAT from the start in record-number order and
// shows three counts: the slots after the first record (live or deleted), the inactive patients
// and the deleted records (the numbers skipped between two records read). It only reads.
//
// A file that holds only its header, or nothing at all, counts zero everywhere; a missing file,
// a header whose record-number limit is not digits, or a read that fails, is reported instead
// of counted.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "patients/utility_screens.h"
#include "runtime/failure.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {
namespace {

constexpr std::string_view MENU = "KRV02000";
constexpr std::string_view COUNT_MASK = "ZZ,ZZ9";
constexpr std::int64_t NO_LIMIT = 99999;
constexpr long REFRESH_EVERY = 512;  // the running count is drawn each record, shown this often

struct Counts {
    std::int64_t total = 0, inactive = 0, deleted = 0;
};

void show_progress_screen(Terminal& term) {
    term.clear();
    term.put(1, 28, title_band(25), REVERSE);
    term.put(6, 30, "EXAMINING MASTER FILE");
    term.put(9, 34, "DO NOT DISTURB", BLINK);
    term.put(14, 26, "PROCESSING RECORD NUMBER");
    term.refresh();
}

void show_running_count(Terminal& term, std::int64_t count) {
    term.put(14, 51, " " + edit(count, COUNT_MASK));
    if (count % REFRESH_EVERY == 0) term.refresh();
}

// The scan: the first record (normally the header, whose HDR-HIGH-NUMBER becomes the limit),
// then every record until one numbered at or above the limit has been counted.
FileFailure count_patients(RelativeFile& patients, Terminal& term, Counts& counts) {
    std::string record;
    std::uint32_t number = 0;
    Status s = patients.read_next(record, &number);
    if (s.at_end()) return {};
    if (!s.ok()) return {PATIENT_FILE, s};
    std::int64_t limit = NO_LIMIT;
    if (is_patient_header(record)) {
        std::optional<std::int64_t> high = unsigned_field(record, HDR_HIGH_NUMBER);
        if (!high) return FileFailure::damaged(PATIENT_FILE, encode_record_number(number));
        limit = *high;
    }
    std::int64_t previous = number;
    std::int64_t total = 0;
    while (total < limit) {
        s = patients.read_next(record, &number);
        if (s.at_end()) break;
        if (!s.ok()) return {PATIENT_FILE, s};
        show_running_count(term, ++total);
        counts.deleted += number - (previous + 1);
        previous = number;
        total = number;
        if (get(record, PAT_INACTIVE_CODE) != " ") ++counts.inactive;
    }
    // The first record is not counted; with nothing after it there is nothing to count.
    counts.total = total > 0 ? total - 1 : 0;
    return {};
}

void show_counts(Terminal& term, const Counts& counts) {
    Form form;
    form.clear_first()
        .text(1, 27, title_band(26), REVERSE)
        .text(4, 33, "FILE STATISTICS")
        .text(7, 20, "RECORD COUNTS:")
        .text(9, 31, "TOTAL PATIENTS:")
        .text(9, 47, edit(counts.total, COUNT_MASK))
        .text(10, 28, "INACTIVE PATIENTS:")
        .text(10, 47, edit(counts.inactive, COUNT_MASK))
        .text(12, 30, "DELETED RECORDS:")
        .text(12, 47, edit(counts.deleted, COUNT_MASK))
        .text(22, 1, "Press any key to continue: ");
    form.show(term);
    accept_char(term, 22, 28);
}

void file_statistics(Session& session) {
    Terminal& term = session.term;
    show_progress_screen(term);
    RelativeFile patients = patient_file(session.dir());
    Counts counts;
    FileFailure failure;
    if (Status s = patients.open(OpenMode::input); !s.ok())
        failure = {PATIENT_FILE, s};
    else
        failure = count_patients(patients, term, counts);
    std::ignore = patients.close();
    // A file that cannot be counted is reported, and the menu comes back.
    if (failure.failed())
        report_failure(session, failure);
    else
        show_counts(term, counts);
    session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV02001", file_statistics, Use::looking);

}  // namespace krv
