/*
 * Rebuilds the chart and name indexes from a single pass over the patient file, then mends the
 * high record number in that file's header. The scan collects entries in memory, two threads sort
 * and write them, and the header is touched only after both indexes are closed. One IndexRebuild
 * travels through the steps and gathers counts, problems and the status and name of a file that
 * failed. A failed scan or index write ends the run before the header step.
 */
#include "data/patient_indexes.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>
#include <tuple>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/records.h"

namespace krv {
namespace {

struct ChartEntry {
    std::array<char, 6> chart;
    std::uint32_t record;
};

// Holds the key without its two sequence digits, which can be given out only once equal keys stand
// together after sorting.
struct NameEntry {
    std::array<char, 11> key;
    std::uint32_t record;
};

IndexProblem problem(IndexProblem::Kind kind, std::uint32_t record, std::string_view value = {},
                     std::uint32_t kept_record = 0) {
    IndexProblem p;
    p.kind = kind;
    p.record = record;
    p.value = std::string(value);
    p.kept_record = kept_record;
    return p;
}

// Longer text is cut to N and shorter text padded with spaces, so whole arrays can be compared as
// keys.
template <std::size_t N>
std::array<char, N> fixed(std::string_view text) {
    std::array<char, N> a;
    a.fill(' ');
    std::memcpy(a.data(), text.data(), std::min(N, text.size()));
    return a;
}

// The view points into the array and must not outlive it.
template <std::size_t N>
std::string_view view(const std::array<char, N>& a) {
    return std::string_view(a.data(), N);
}

// Empty text passes too, so this says nothing about length.
bool all_digits(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// What PATIENT.DAT holds, in the form the indexes need.
struct Scan {
    std::vector<ChartEntry> charts;
    std::vector<NameEntry> names;
    bool header_found = false;
    std::uint32_t header_number = 0;
    // Kept as raw text because a damaged header may not hold digits; mend_header decodes it.
    std::string header_high;
    // Number of the first record read, 0 when there is none. A value of 1 tells mend_header that
    // slot 1 is taken.
    std::uint32_t first_number = 0;
};

// Returns true on failure, after noting it in the result, so callers can test and leave in one
// line.
bool patient_file_failed(IndexRebuild& result, Status status) {
    if (status.ok()) return false;
    result.status = status;
    result.failed_file = std::string(PATIENT_FILE);
    return true;
}

bool scan_patients(const Dir& dir, Scan& scan, IndexRebuild& result, const std::function<void(long)>& progress) {
    RelativeFile patients = patient_file(dir);
    Status s = patients.open(OpenMode::input);
    if (patient_file_failed(result, s)) return false;
    std::string record;
    std::uint32_t number = 0;
    for (;;) {
        s = patients.read_next(record, &number);
        if (!s.ok()) break;
        if (++result.records_read == 1) scan.first_number = number;
        // Taken before the header and non-patient tests, so it covers every slot in use, not just
        // patients.
        result.highest = std::max(result.highest, number);
        // With 600 records the calls give 256, 512 and, after the loop, 600.
        if (progress && result.records_read % 256 == 0) progress(result.records_read);
        if (is_patient_header(record)) {
            // Only the first header is remembered. Later ones are skipped as well, so they never
            // reach the indexes as patients.
            if (!scan.header_found) {
                scan.header_found = true;
                scan.header_number = number;
                scan.header_high = std::string(get(record, HDR_HIGH_NUMBER));
            }
            continue;
        }
        if (is_non_patient_record(record)) continue;
        ++result.patients;
        std::string_view chart = get(record, PAT_CHART);
        if (!all_digits(chart)) {
            result.problems.push_back(problem(IndexProblem::chart_not_digits, number, chart));
        } else if (is_reserved_chart(chart)) {
            result.problems.push_back(problem(IndexProblem::chart_reserved, number, chart));
        } else {
            scan.charts.push_back({fixed<6>(chart), number});
        }
        // Done even when the chart was refused above, so such a patient can still be found by
        // name.
        scan.names.push_back({fixed<11>(name_key(get(record, PAT_LAST_NAME), get(record, PAT_FIRST_NAME))), number});
    }
    std::ignore = patients.close();
    if (progress) progress(result.records_read);
    // The loop ends on any status that is not ok. End of file means success; anything else is
    // recorded as a failure of the patient file.
    return s.at_end() || !patient_file_failed(result, s);
}

// What filling one index gives: its status, its entry count and what it left out.
struct Filled {
    Status status;
    long entries = 0;
    std::vector<IndexProblem> problems;
};

// Equal charts become neighbours, so comparing with the last kept entry finds every repeat. The
// stable sort lets the record read first keep the chart: if records 3, 8 and 12 share one, 3 is
// indexed, and 8 and 12 are reported with kept_record 3.
Filled fill_chart_index(IndexedFile& file, std::vector<ChartEntry>& charts) {
    std::stable_sort(charts.begin(), charts.end(),
                     [](const ChartEntry& a, const ChartEntry& b) { return a.chart < b.chart; });
    Filled filled;
    const ChartEntry* kept = nullptr;
    for (const ChartEntry& e : charts) {
        if (kept && kept->chart == e.chart) {
            filled.problems.push_back(problem(IndexProblem::chart_used_twice, e.record, view(e.chart), kept->record));
            continue;
        }
        kept = &e;
        filled.status = file.write(chart_index_entry(view(e.chart), e.record));
        if (!filled.status.ok()) break;
        ++filled.entries;
    }
    return filled;
}

// Numbers the entries of each equal key from "01" in the order they were read. The stable sort
// preserves that order, so three patients with the same key get "01", "02" and "03".
Filled fill_name_index(IndexedFile& file, std::vector<NameEntry>& names) {
    std::stable_sort(names.begin(), names.end(), [](const NameEntry& a, const NameEntry& b) { return a.key < b.key; });
    Filled filled;
    std::string seq = "00";
    const NameEntry* previous = nullptr;
    for (const NameEntry& e : names) {
        if (previous && previous->key == e.key) {
            // next_sequence would turn "99" into "00", so the 100th entry of a key is left out.
            // Since seq and previous stay as they are, further entries of that key end here too.
            if (seq == "99") {
                filled.problems.push_back(problem(IndexProblem::name_group_full, e.record, view(e.key)));
                continue;
            }
            seq = next_sequence(seq);
        } else {
            seq = "01";
        }
        previous = &e;
        filled.status = file.write(name_index_entry(view(e.key), seq, e.record));
        if (!filled.status.ok()) break;
        ++filled.entries;
    }
    return filled;
}

bool failed(IndexRebuild& result, Status status, const IndexedFile& file) {
    if (status.ok()) return false;
    result.status = status;
    result.failed_file = file.name();
    return true;
}

// Both indexes go to new files, filled side by side (each file has its own connection, and
// both are opened and closed here, on this thread). Either both take the old ones' places or
// neither does, unless the second close itself fails.
bool write_indexes(const Dir& dir, Scan& scan, IndexRebuild& result) {
    IndexedFile charts = chart_index(dir);
    IndexedFile names = name_index(dir);
    if (failed(result, charts.open(OpenMode::output), charts)) return false;
    if (failed(result, names.open(OpenMode::output), names)) {
        charts.discard();
        return false;
    }
    Filled chart_filled;
    // The two fills share no data: each has its own file, entry list and Filled. Neither may write
    // to result, which is why problems are collected separately and merged later.
    std::thread chart_writer([&] { chart_filled = fill_chart_index(charts, scan.charts); });
    Filled name_filled = fill_name_index(names, scan.names);
    // chart_filled may be read only after the join. When both fills fail, the test below reports
    // the chart index alone.
    chart_writer.join();
    if (failed(result, chart_filled.status, charts) || failed(result, name_filled.status, names)) {
        charts.discard();
        names.discard();
        return false;
    }
    // While this close can still fail, the name index is open and can be discarded, which leaves
    // both old indexes in place.
    if (failed(result, charts.close(), charts)) {
        names.discard();
        return false;
    }
    if (failed(result, names.close(), names)) return false;
    result.chart_entries = chart_filled.entries;
    result.name_entries = name_filled.entries;
    for (Filled* f : {&chart_filled, &name_filled})
        result.problems.insert(result.problems.end(), f->problems.begin(), f->problems.end());
    return true;
}

// Sets HDR-HIGH-NUMBER of the header found to new_high, or writes a header as record 1.
Status write_header(const Dir& dir, const Scan& scan, std::uint32_t new_high) {
    RelativeFile patients = patient_file(dir);
    Status s = patients.open(OpenMode::io);
    if (!s.ok()) return s;
    if (scan.header_found) {
        // The header is read back first so that only the high number changes and its other bytes
        // survive.
        std::string header;
        s = patients.read(scan.header_number, header);
        if (s.ok()) {
            put(header, HDR_HIGH_NUMBER, encode_record_number(new_high));
            s = patients.rewrite(scan.header_number, header);
        }
    } else {
        s = patients.write(1, new_patient_header(new_high));
    }
    Status closed = patients.close();
    // The close runs in either case, but an earlier read or write failure takes precedence over
    // its status.
    return s.ok() ? closed : s;
}

// HDR-HIGH-NUMBER raised to the highest record in use; a missing header written as record 1.
bool mend_header(const Dir& dir, const Scan& scan, IndexRebuild& result) {
    auto high = decode_unsigned(scan.header_high);
    // A number above the highest record in use is kept, never lowered: with records up to 620, a
    // header of 00700 stays and one of 00500 becomes 00620. Text that cannot be decoded is
    // replaced as well.
    if (scan.header_found && high && *high >= result.highest) return true;
    // Slot 1 already holds another record, so the missing header is only reported.
    if (!scan.header_found && scan.first_number == 1) {
        result.problems.push_back(problem(IndexProblem::no_header, 1));
        return true;
    }
    // In an empty file highest is 0, yet the header itself will occupy record 1.
    const std::uint32_t new_high = std::max<std::uint32_t>(result.highest, 1);
    if (patient_file_failed(result, write_header(dir, scan, new_high))) return false;
    IndexProblem note = scan.header_found ? problem(IndexProblem::high_raised, scan.header_number)
                                          : problem(IndexProblem::header_written, 1);
    note.old_high = high ? static_cast<std::uint32_t>(*high) : 0;
    note.new_high = new_high;
    result.highest = std::max(result.highest, new_high);
    result.problems.push_back(note);
    return true;
}

std::string shown(std::string_view text) {
    std::string s(text);
    for (char& c : s)
        if (c < ' ' || c > '~') c = '?';
    return s;
}

}  // namespace

IndexRebuild rebuild_patient_indexes(const Dir& dir, const std::function<void(long)>& progress) {
    IndexRebuild result;
    Scan scan;
    if (!scan_patients(dir, scan, result, progress)) return result;
    if (!write_indexes(dir, scan, result)) return result;
    // The return value is not needed: a failure is already in result.status, and the new indexes
    // stay in place.
    mend_header(dir, scan, result);
    // records in number order, then what was done to the header
    std::stable_sort(result.problems.begin(), result.problems.end(), [](const IndexProblem& a, const IndexProblem& b) {
        auto rank = [](const IndexProblem& p) {
            bool about_header = p.kind == IndexProblem::high_raised || p.kind == IndexProblem::header_written ||
                                p.kind == IndexProblem::no_header;
            // False sorts before true, so header notes come last. Problems of records 12 and 7 and
            // a raised high number come out as 7, 12, header.
            return std::pair(about_header, about_header ? 0u : p.record);
        };
        return rank(a) < rank(b);
    });
    return result;
}

std::string describe(const IndexProblem& p) {
    const std::string record = "RECORD " + encode_record_number(p.record) + ": ";
    switch (p.kind) {
        case IndexProblem::chart_used_twice:
            return record + "CHART " + shown(p.value) + " ALREADY USED BY RECORD " +
                   encode_record_number(p.kept_record) + " - NOT INDEXED";
        case IndexProblem::chart_not_digits:
            return record + "CHART \"" + shown(p.value) + "\" IS NOT 6 DIGITS - NOT INDEXED";
        // Printed without shown(), because this kind is given only to charts that passed the digit
        // test.
        case IndexProblem::chart_reserved: return record + "CHART " + p.value + " IS NEVER A PATIENT - NOT INDEXED";
        case IndexProblem::name_group_full:
            return record + "NAME \"" + shown(p.value) + "\" HAS 99 ENTRIES - NOT INDEXED";
        case IndexProblem::high_raised:
            return "HIGH RECORD NUMBER RAISED FROM " + encode_record_number(p.old_high) + " TO " +
                   encode_record_number(p.new_high);
        case IndexProblem::header_written:
            return "FILE HEADER RECORD WRITTEN AS RECORD 00001, HIGH RECORD NUMBER " + encode_record_number(p.new_high);
        case IndexProblem::no_header: return "NO FILE HEADER RECORD: RECORD 00001 HOLDS A PATIENT";
    }
    return {};
}

}  // namespace krv
