/*
 * Carries posted transactions into patient records while holding one record in memory. apply
 * switches accounts through look_up, which flushes the previous record first, so the last
 * account's dates reach the file only if the caller ends with flush.
 */
#include "ar/patient_dates.h"

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"

namespace krv::posting {

bool PatientDates::look_up(std::string_view chart, Failure& failure) {
    // Must come before number_ and record_ are replaced, or the previous account's raised dates
    // would be lost.
    if (!flush(failure)) return false;
    last_chart_ = chart;
    found_ = false;
    PatientLookup r = look_up_chart(charts_, patients_, chart);
    switch (r.result) {
        case PatientLookup::found:
            found_ = true;
            number_ = r.number;
            record_ = std::move(r.record);
            return true;
        // Counts as success with found_ false, so apply skips this chart's further transactions
        // without another lookup.
        case PatientLookup::not_on_file: return true;
        case PatientLookup::master_missing:
            failure = {Failure::master_missing, r.status, r.number, std::string(PATIENT_FILE)};
            return false;
        case PatientLookup::error: break;
    }
    failure = {Failure::file_error, r.status, r.number, r.failed_file};
    return false;
}

bool PatientDates::apply(const Transaction& t, Failure& failure) {
    if (t.bill_chart == "000000") return true;
    if (t.bill_chart != last_chart_ && !look_up(t.bill_chart, failure)) return false;
    if (!found_) return true;
    Field date_field;
    switch (t.type) {
        case '1': date_field = PAT_LAST_CHARGE_DATE; break;
        case '2': date_field = PAT_LAST_PAYMENT_DATE; break;
        default: return true;
    }
    // An equal or earlier date leaves changed_ alone: 240305 against a stored 240310 causes no
    // rewrite.
    if (t.date > get(record_, date_field)) {
        put(record_, date_field, t.date);
        changed_ = true;
    }
    return true;
}

bool PatientDates::flush(Failure& failure) {
    if (!changed_) return true;
    changed_ = false;
    Status s = patients_.rewrite(number_, record_);
    if (s.ok()) return true;
    failure = {Failure::file_error, s, number_, std::string(PATIENT_FILE)};
    return false;
}

}  // namespace krv::posting
