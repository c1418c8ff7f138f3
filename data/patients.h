#pragma once
// Chart and name look-ups, and the patient delete that keeps the name groups without gaps.
#include <cstdint>
#include <string>
#include <string_view>

#include "data/files.h"
#include "runtime/failure.h"
#include "runtime/record_file.h"

namespace krv {

struct PatientLookup {
    enum Result {
        found,           // record holds the patient, number its relative record number
        not_on_file,     // the index read gave a "2" status (in status)
        master_missing,  // the index entry points at no readable patient ("2" status in status)
        error,           // a hard error on either file (status); or an index pointer not
                         // digits (status "98")
    };
    Result result = error;
    Status status;
    std::uint32_t number = 0;
    std::string record;       // the patient record when found
    std::string index_entry;  // the index entry read
    std::string failed_file;  // error and master_missing: the file whose read gave the status

    FileFailure failure() const { return {failed_file, status}; }
};

// The parts of a patient's name that screens and reports build name lines from: PAT-LAST-NAME
// up to its first pair of spaces (all 20 characters when there is none), and PAT-FIRST-NAME
// up to its first pair of spaces (all 12 when there is none). A record too short for the field
// gives what it holds of it.
std::string_view last_name_part(std::string_view patient_record);
std::string_view first_name_part(std::string_view patient_record);

// 000000 and 999999 are never patients: the programs that refuse them test this first.
inline bool is_reserved_chart(std::string_view chart) { return chart == "000000" || chart == "999999"; }

// Chart look-up: PATCHART.DAT by the six digits, then PATIENT.DAT by CHT-RECORD.
PatientLookup look_up_chart(IndexedFile& charts, RelativeFile& patients, std::string_view chart);

// Name look-up of one entry: PATNAME.DAT by the 11-character key plus the sequence, then
// PATIENT.DAT by NAM-RECORD. not_on_file ends the group.
PatientLookup look_up_name(IndexedFile& names, RelativeFile& patients, std::string_view key11,
                           std::string_view sequence);

// The alphabetical scan of PATNAME.DAT: a start not less than the key of 13 binary zeros, so
// that it reaches the first patient whether or not an entry with that key is on file. "23"
// when the index holds no entry at all.
Status start_name_scan(IndexedFile& names);
// A name-index entry whose NAM-LAST is all binary zeros or all 0xFF bytes is not a patient.
bool is_non_patient_name_entry(std::string_view entry);

// The name entry of record `number` in the group of key11 (the 11 characters of the name key):
// sequences "01" upward until NAM-RECORD is the number. "23" when the group ends first (or
// passes "99"); the status of a read that failed otherwise.
Status find_name_entry(IndexedFile& names, std::string_view key11, std::uint32_t number, std::string& entry);

// Takes a name entry (as read) out of its group, closing the gap: every later entry of the group
// moves down one sequence, keeping its pointer, and the last one is deleted. Returns the status
// of the first operation that failed, else "00". A caller that wants it as one atomic change
// holds changes on `names` (or a file group) around the call.
Status close_name_gap(IndexedFile& names, std::string entry);

// What keeps a patient found through a typed chart from being deleted: a chart index entry that
// leads to another chart's patient (the indexes need the rebuild), another patient billed to this
// one's account, an account whose balance is not zero, or business not yet posted. Deleting any
// of them would hand the account to nobody, or to the next patient given the chart.
struct DeleteRefusal {
    enum Reason { none, chart_differs, billing_chart, owes, unposted, failed };
    Reason reason = none;
    std::string chart;         // chart_differs: the chart of the record; billing_chart: the patient billed
    std::int64_t balance = 0;  // owes: the account's balance, in cents
    FileFailure failure;       // failed: the file that could not be read, or the damaged record
};

// Reads PATIENT.DAT (open), ARBILL.DAT and ARTRANS.DAT of dir for the refusals above, in that
// order; the patient is record `number`, found through typed_chart.
DeleteRefusal refuse_delete(const Dir& dir, RelativeFile& patients, std::string_view typed_chart,
                            std::string_view patient_record, std::uint32_t number);

struct DeleteResult {
    enum Result { deleted, name_missing, error };
    // Where an error happened: finding the name entry (nothing changed yet), the chart entry
    // (nothing changed when its read fails or it points at another record), closing the gap
    // in the name group, or deleting the master record (every index entry already gone).
    enum Stage { find_name, chart, close_gap, master };
    Result result = error;
    Status status;  // the status behind name_missing or error
    std::string failed_file;
    Stage stage = find_name;

    FileFailure failure() const { return {failed_file, status}; }
};

// Deletes the patient whose record (number R) was found through its chart: finds its name
// entry ("01" upward until NAM-RECORD is R; "23" = name_missing, nothing changed), deletes
// the chart entry, moves every later entry of the name group down one sequence, deletes the
// last one, and deletes record R (any status but "00" there is an error of stage master). The
// chart entry deleted is the one of PAT-CHART, and only when it points at R. A name group
// never runs past sequence "99". A caller that wants the delete all or nothing changes the
// three files inside one FileGroup and rolls it back on any result but deleted.
DeleteResult delete_patient(IndexedFile& charts, IndexedFile& names, RelativeFile& patients,
                            std::string_view patient_record, std::uint32_t number);

}  // namespace krv
