/*
 * Finds patients through the chart or name index and takes a patient out of both indexes and the
 * master file. Each look-up runs in two steps: read_index fetches the index entry, then
 * read_master follows its record number into the master file. The name group is a run of sequences
 * from "01" without gaps; find_name_entry stops at the first missing one, so close_name_gap has to
 * keep the run whole. refuse_delete only reads, and delete_patient does not call it, so a caller
 * has to ask it first.
 */
#include "data/patients.h"

#include <algorithm>
#include <tuple>

#include "data/accounts.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"

namespace krv {
namespace {

// An index entry whose pointer is not digits makes the index the damaged file.
PatientLookup read_master(PatientLookup r, const IndexedFile& index, RelativeFile& patients, Field pointer) {
    auto number = decode_record_number(get(r.index_entry, pointer));
    if (!number) {
        r.result = PatientLookup::error;
        r.status = status::damaged;
        r.failed_file = index.name();
        return r;
    }
    // Set before the read, so that a master_missing result still tells which record number the
    // index entry gave.
    r.number = *number;
    r.status = patients.read(r.number, r.record);
    if (r.status.ok()) {
        r.result = PatientLookup::found;
    } else {
        r.result = r.status.invalid_key() ? PatientLookup::master_missing : PatientLookup::error;
        r.failed_file = patients.name();
        r.record.clear();
    }
    return r;
}

// On success, result keeps its initial value, error, until read_master settles it. Callers
// therefore test status here, not result.
PatientLookup read_index(IndexedFile& index, std::string_view key) {
    PatientLookup r;
    r.status = index.read(key, r.index_entry);
    if (r.status.ok()) return r;
    r.result = r.status.invalid_key() ? PatientLookup::not_on_file : PatientLookup::error;
    if (r.result == PatientLookup::error) r.failed_file = index.name();
    r.index_entry.clear();
    return r;
}

// A pointer that is not digits counts as no match, so find_name_entry passes over such an entry
// and goes on to the next sequence.
bool points_at(std::string_view entry, Field pointer, std::uint32_t number) {
    auto n = decode_record_number(get(entry, pointer));
    return n && *n == number;
}

DeleteResult failure(DeleteResult::Result result, DeleteResult::Stage stage, Status status, std::string_view file) {
    DeleteResult r;
    r.result = result;
    r.stage = stage;
    r.status = status;
    r.failed_file = std::string(file);
    return r;
}

// Single spaces stay: "DE LA CRUZ" padded to 20 gives all ten characters. A name of 19 letters has
// only one space after it, so that space stays too. The min keeps substr from throwing when the
// record ends before the field. The result is a view into the caller's record and lasts no longer
// than it.
std::string_view up_to_pair_of_spaces(std::string_view record, Field f) {
    std::string_view text = record.substr(std::min(record.size(), f.position - 1), f.length);
    return text.substr(0, text.find("  "));
}

}  // namespace

std::string_view last_name_part(std::string_view patient_record) {
    return up_to_pair_of_spaces(patient_record, PAT_LAST_NAME);
}

std::string_view first_name_part(std::string_view patient_record) {
    return up_to_pair_of_spaces(patient_record, PAT_FIRST_NAME);
}

PatientLookup look_up_chart(IndexedFile& charts, RelativeFile& patients, std::string_view chart) {
    PatientLookup r = read_index(charts, chart);
    if (!r.status.ok()) return r;
    return read_master(std::move(r), charts, patients, CHT_RECORD);
}

PatientLookup look_up_name(IndexedFile& names, RelativeFile& patients, std::string_view key11,
                           std::string_view sequence) {
    PatientLookup r = read_index(names, std::string(key11) + std::string(sequence));
    if (!r.status.ok()) return r;
    return read_master(std::move(r), names, patients, NAM_RECORD);
}

Status start_name_scan(IndexedFile& names) {
    return names.start(std::string(NAM_KEY.length, '\0'), StartMode::not_less);
}

bool is_non_patient_name_entry(std::string_view entry) {
    // get needs the whole field, so an entry too short to hold NAM_LAST is answered before it is
    // read.
    if (entry.size() < NAM_LAST.end()) return false;
    std::string_view last = get(entry, NAM_LAST);
    return last.find_first_not_of('\0') == std::string_view::npos ||
           last.find_first_not_of('\xFF') == std::string_view::npos;
}

// With "01" pointing at record 12 and "02" at record 57, a search for 57 reads both and leaves the
// "02" entry in entry, which is the form close_name_gap takes.
Status find_name_entry(IndexedFile& names, std::string_view key11, std::uint32_t number, std::string& entry) {
    std::string seq = "01";
    for (;;) {
        Status s = names.read(std::string(key11) + seq, entry);
        if (!s.ok()) return s;
        if (points_at(entry, NAM_RECORD, number)) return s;
        // Tested before next_sequence, so that the search ends at the last two-digit sequence.
        if (seq == "99") return status::not_found;
        seq = next_sequence(seq);
    }
}

// Pointers move and keys stay. In a group 01→12, 02→57, 03→80, 04→91, taking out "02" rewrites it
// to 80, rewrites "03" to 91 and removes "04". The entry is taken by value because it serves as
// the working copy.
Status close_name_gap(IndexedFile& names, std::string entry) {
    const std::string key11(get(entry, NAM_KEY).substr(0, 11));
    std::string seq(get(entry, NAM_SEQUENCE));
    std::string next_entry;
    for (;;) {
        Status r = seq == "99" ? status::not_found : names.read(key11 + next_sequence(seq), next_entry);
        // No later entry exists, so seq is the end of the group and its pointer has already been
        // copied down. An entry that was last to begin with is removed on the first pass.
        if (r.not_found()) return names.remove(key11 + seq);
        if (!r.ok()) return r;
        // Only the pointer is replaced; the key in entry is unchanged, so the rewrite goes to the
        // same sequence.
        put(entry, NAM_RECORD, get(next_entry, NAM_RECORD));
        if (Status s = names.rewrite(entry); !s.ok()) return s;
        // next_entry still has its own key and old pointer, and is the next one to be overwritten.
        entry = next_entry;
        seq = next_sequence(seq);
    }
}

namespace {

DeleteRefusal refused(DeleteRefusal::Reason reason, std::string_view chart = {}) {
    DeleteRefusal r;
    r.reason = reason;
    r.chart = std::string(chart);
    return r;
}

DeleteRefusal read_failed(FileFailure failure) {
    DeleteRefusal r = refused(DeleteRefusal::failed);
    r.failure = std::move(failure);
    return r;
}

// The chart of the first patient but `number` billed to `chart`; "" when there is none.
std::optional<std::string> patient_billed_to(RelativeFile& patients, std::string_view chart, std::uint32_t number,
                                             Status& status) {
    std::string record;
    std::uint32_t at = 0;
    status = patients.start(1);
    while (status.ok()) {
        status = patients.read_next(record, &at);
        if (!status.ok()) break;
        // A patient billed to their own chart must not block their own delete, hence the test on
        // number.
        if (at == number || is_patient_header(record) || is_non_patient_record(record)) continue;
        if (get(record, PAT_BILLING_CHART) == chart) return std::string(get(record, PAT_CHART));
    }
    // Running out of records is the normal end of the search and becomes "00". Any other status
    // stays for the caller, who must test it before trusting the empty string.
    if (status.at_end() || status.not_found()) status = status::ok;
    return std::string();
}

}  // namespace

DeleteRefusal refuse_delete(const Dir& dir, RelativeFile& patients, std::string_view typed_chart,
                            std::string_view patient_record, std::uint32_t number) {
    const std::string chart(get(patient_record, PAT_CHART));
    // Comes first because the checks below go by the chart in the record, not the one typed.
    if (chart != typed_chart) return refused(DeleteRefusal::chart_differs, chart);

    Status status;
    std::optional<std::string> billed = patient_billed_to(patients, chart, number, status);
    if (!status.ok()) return read_failed({patients.name(), status});
    if (!billed->empty()) return refused(DeleteRefusal::billing_chart, *billed);

    IndexedFile bills = bill_file(dir);
    if (Status s = bills.open(OpenMode::input); !s.ok()) return read_failed({bills.name(), s});
    AccountSum sum = sum_account(bills, chart);
    std::ignore = bills.close();
    // Tested before the balance, since a sum that failed says nothing about what the account owes.
    if (sum.failure.failed()) return read_failed(sum.failure);
    // A credit refuses the delete as well: a balance of -500 is 5.00 in the patient's favour.
    if (sum.balance != 0) {
        DeleteRefusal r = refused(DeleteRefusal::owes, chart);
        r.balance = sum.balance;
        return r;
    }

    SequentialFile transactions = transaction_file(dir);
    if (Status s = transactions.open(OpenMode::input); !s.ok()) return read_failed({transactions.name(), s});
    UnpostedBusiness unposted = find_unposted_business(transactions, chart);
    std::ignore = transactions.close();
    if (unposted.failure.failed()) return read_failed(unposted.failure);
    if (unposted.found) return refused(DeleteRefusal::unposted, chart);
    return {};
}

DeleteResult delete_patient(IndexedFile& charts, IndexedFile& names, RelativeFile& patients,
                            std::string_view patient_record, std::uint32_t number) {
    // The key is built from the names in patient_record, so the caller must pass the record as
    // stored; a changed name would search another group.
    const std::string key11 = name_key(get(patient_record, PAT_LAST_NAME), get(patient_record, PAT_FIRST_NAME));

    // 1-2. The name entry of record R: "01" upward.
    std::string entry;
    Status s = find_name_entry(names, key11, number, entry);
    // Nothing has been changed yet, so name_missing leaves all three files as they were.
    if (s.not_found()) return failure(DeleteResult::name_missing, DeleteResult::find_name, s, NAME_INDEX_FILE);
    if (!s.ok()) return failure(DeleteResult::error, DeleteResult::find_name, s, NAME_INDEX_FILE);

    // 3. The chart entry.
    const std::string chart(get(patient_record, PAT_CHART));
    std::string chart_entry;
    s = charts.read(chart, chart_entry);
    if (!s.ok()) return failure(DeleteResult::error, DeleteResult::chart, s, CHART_INDEX_FILE);
    // Keeps the chart entry of another patient from being removed. The read itself succeeded, so
    // the status is supplied here.
    if (!points_at(chart_entry, CHT_RECORD, number))
        return failure(DeleteResult::error, DeleteResult::chart, status::not_found, CHART_INDEX_FILE);
    s = charts.remove(chart);
    if (!s.ok()) return failure(DeleteResult::error, DeleteResult::chart, s, CHART_INDEX_FILE);

    // 4. Close the gap: each later entry of the group moves down one sequence.
    s = close_name_gap(names, entry);
    if (!s.ok()) return failure(DeleteResult::error, DeleteResult::close_gap, s, NAME_INDEX_FILE);

    // 5. The master record.
    s = patients.remove(number);
    if (!s.ok()) return failure(DeleteResult::error, DeleteResult::master, s, PATIENT_FILE);
    DeleteResult done;
    done.result = DeleteResult::deleted;
    done.status = s;
    return done;
}

}  // namespace krv
