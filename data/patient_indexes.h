#pragma once
// Rebuilding the chart and name indexes from PATIENT.DAT, so that every patient has one entry
// in each, name groups run "01" upward in record-number order, and HDR-HIGH-NUMBER is not
// below the highest record number in use.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "data/files.h"
#include "runtime/failure.h"

namespace krv {

struct IndexProblem {
    enum Kind {
        chart_used_twice,  // record left out of the chart index; kept_record keeps the chart
        chart_not_digits,  // record left out of the chart index
        chart_reserved,    // 000000 or 999999, never a patient: left out of the chart index
        name_group_full,   // record left out of the name index: its group has 99 entries
        high_raised,       // HDR-HIGH-NUMBER raised from old_high to new_high
        header_written,    // no header: one was written as record 1 (new_high)
        no_header,         // no header, and record 1 is in use: the file has none
    };
    Kind kind = chart_used_twice;
    std::uint32_t record = 0;
    std::string value;  // the chart, or the 11 characters of the name key
    std::uint32_t kept_record = 0;
    std::uint32_t old_high = 0, new_high = 0;
};

struct IndexRebuild {
    Status status;            // "00", or the status of the operation that failed
    std::string failed_file;  // the file of that operation
    long records_read = 0;    // every record of PATIENT.DAT, the header included
    long patients = 0;        // patient records (neither the header nor 0xFF records)
    long chart_entries = 0, name_entries = 0;
    std::uint32_t highest = 0;  // highest record number in use
    std::vector<IndexProblem> problems;
    bool ok() const { return status.ok(); }
    FileFailure failure() const { return {failed_file, status}; }
};

// Reads PATIENT.DAT in record-number order and writes fresh PATCHART.DAT and PATNAME.DAT
// through output mode (the old indexes stay until the new ones are complete). A chart used
// twice stays with the first record; a chart that is not 6 digits is left out. progress is
// called with the count of records read every 256 records and at the end.
IndexRebuild rebuild_patient_indexes(const Dir& dir, const std::function<void(long)>& progress = {});

// One line (at most 76 characters) describing a problem for the operator.
std::string describe(const IndexProblem& problem);

}  // namespace krv
