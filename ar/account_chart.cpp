/*
 * Asks for a chart number and turns it into the chart of the account to be billed.
 * ask_account_chart refuses reserved numbers before it opens a file, then calls look_up for the
 * chart entered and once more when the patient is billed to another chart. look_up turns each
 * outcome of the search into a result, after a message or failure report where one is due.
 */
#include "ar/account_chart.h"

#include "common/patient_screens.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "runtime/failure.h"
#include "runtime/screens.h"

namespace krv {

namespace {

void show_invalid_chart(Session& session) {
    Attr message{true, false, true, Scheme::message};
    session.term.clear(Attr{false, false, false, Scheme::message});
    session.term.put(13, 31, "INVALID CHART NUMBER", message);
    session.pause(2);
}

// The patient of a chart: found, not on file (said on the screen), or a failure (reported,
// the run ends).
AccountChoice::Result look_up(Session& session, IndexedFile& charts, RelativeFile& patients, const std::string& chart,
                              std::string& record) {
    PatientLookup found = look_up_chart(charts, patients, chart);
    if (found.result == PatientLookup::found) {
        record = std::move(found.record);
        return AccountChoice::account;
    }
    // Both tests are needed: not_on_file with any other status is a file failure and ends the run
    // below.
    if (found.result == PatientLookup::not_on_file && found.status.not_found()) {
        show_chart_does_not_exist(session, chart, true);
        return AccountChoice::again;
    }
    // A missing master record is reported as damage to the chart index, under the chart looked up.
    if (found.result == PatientLookup::master_missing)
        end_run_on(session, FileFailure::damaged(CHART_INDEX_FILE, chart));
    else
        end_run_on(session,
                   {found.failed_file.empty() ? std::string(CHART_INDEX_FILE) : found.failed_file, found.status});
    return AccountChoice::ended;
}

}  // namespace

AccountChoice ask_account_chart(Session& session, int line, int column) {
    Form form;
    form.auto_complete().text(line, column, "CHART NUMBER: ", HIGHLIGHT);
    EntryField& entry = form.number(line, column + 14, CHART_SHAPE);
    AccountChoice choice;
    // Esc returns the choice as constructed: leave, with an empty chart.
    if (form.show_and_accept(session.term) == KEY_ESC) return choice;
    std::string chart = encode_unsigned(entry.value(), 6);
    if (is_reserved_chart(chart)) {
        show_invalid_chart(session);
        choice.result = AccountChoice::again;
        return choice;
    }
    RelativeFile patients = patient_file(session.dir());
    IndexedFile charts = chart_index(session.dir());
    if (Status s = patients.open(OpenMode::input); !s.ok()) {
        end_run_on(session, {patients.name(), s});
        choice.result = AccountChoice::ended;
        return choice;
    }
    if (Status s = charts.open(OpenMode::input); !s.ok()) {
        end_run_on(session, {charts.name(), s});
        choice.result = AccountChoice::ended;
        return choice;
    }
    std::string record;
    choice.result = look_up(session, charts, patients, chart, record);
    if (choice.result != AccountChoice::account) return choice;
    std::string billing(get(record, PAT_BILLING_CHART));
    // 000000 or the patient's own chart means the patient holds the account. Otherwise 000123
    // billed to 000045 yields 000045, once that holder is found; the holder's own billing chart is
    // not followed.
    if (billing != "000000" && billing != chart) {
        std::string holder;
        choice.result = look_up(session, charts, patients, billing, holder);
        if (choice.result != AccountChoice::account) return choice;
        chart = billing;
    }
    choice.chart = chart;
    return choice;
}

}  // namespace krv
