/*
 * Runs the prompt cycle that turns keyed entries into transaction records, with the calling
 * program's own part supplied through an EntryKind. Each pass asks for a chart, looks the patient
 * up and has the name confirmed, then takes the date and the program's fields and appends one
 * record. The chart, date, patient copy and account chart outlive a pass, so several entries for
 * one patient need one look-up and one confirmation. Files are opened before the first pass and
 * closed before control goes back to the menu.
 */
#include "ar/entry_loop.h"

#include <tuple>

#include "ar/billing_screens.h"

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/record.h"
#include "data/records.h"
#include "runtime/screens.h"

namespace krv {

namespace {

// Stands for "no chart" in the remembered chart fields, and in a patient's billing chart for
// "bills to the patient's own chart".
constexpr std::string_view NO_CHART = "000000";

class EntryLoop {
public:
    EntryLoop(Session& session, EntryKind& kind)
        : session_(session),
          term_(session.term),
          kind_(kind),
          patients_(patient_file(session.dir())),
          charts_(chart_index(session.dir())),
          transactions_(transaction_file(session.dir())) {
        // The forms are built once and reused for each entry. build_form_b also lets the kind add
        // its fields, so the kind must outlive this object's use of it.
        build_form_a();
        build_form_b();
    }

    void run();

private:
    enum class Step { next_entry, leave };

    void build_form_a();
    void build_form_b();
    bool open_files();
    void close_files();

    Step one_entry();
    Step look_up_patient();
    bool confirm_patient();
    void write_transaction(const std::string& record);
    void show_missing_record();

    Session& session_;
    Terminal& term_;
    EntryKind& kind_;
    RelativeFile patients_;
    IndexedFile charts_;
    SequentialFile transactions_;

    Form form_a_, form_b_;
    EntryField* chart_field_ = nullptr;
    DateEntry date_{};

    // Always six digits, either NO_CHART or the result of encode_unsigned; one_entry dereferences
    // its decoded value without a check.
    std::string chart_{NO_CHART};
    // Starts as today's date and then carries the last date entered over to the next entry.
    std::string trans_date_;
    // Names the chart that patient_copy_ and account_chart_ belong to; the three must change
    // together, or a transaction could go to another patient's account.
    std::string last_looked_up_{NO_CHART};
    std::string account_chart_{NO_CHART};
    std::string last_confirmed_{NO_CHART};
    std::string patient_copy_ = blank_record(PATIENT_LENGTH);
};

void EntryLoop::build_form_a() {
    add_patient_billing_title(form_a_.clear_first())
        .text(4, kind_.title_column(), kind_.title(), REVERSE)
        .text(7, 6, "PATIENT CHART NUMBER:");
    chart_field_ = &form_a_.number(7, 28, CHART_SHAPE);
}

void EntryLoop::build_form_b() {
    form_b_.text(7, 46, "DATE:");
    date_ = form_b_.date(7, 52);
    kind_.add_items(form_b_);
    form_b_.text(24, 61, " ESC ", REVERSE).text(24, 67, "EXIT");
}

// The patient files and the program's own are only read; one that cannot be opened (missing,
// say) ends the run with its status rather than failing later as "not open".
bool EntryLoop::open_files() {
    // Every open is tried even after one has failed, but only the first failure is kept for the
    // report.
    FileFailure failure;
    if (Status s = patients_.open(OpenMode::io); !s.ok()) failure = {patients_.name(), s};
    if (Status s = charts_.open(OpenMode::io); !s.ok() && !failure.failed()) failure = {charts_.name(), s};
    if (FileFailure own = kind_.open_files(session_); own.failed() && !failure.failed()) failure = own;
    if (failure.failed()) {
        end_run_on(session_, failure);
        return false;
    }
    // Unlike the files above, a transaction file that fails to open does not end the run here.
    Status status = transactions_.open(OpenMode::extend);
    if (status.hard_error()) file_error_report(session_, TRANSACTION_FILE, status);
    trans_date_ = session_.today();
    return true;
}

void EntryLoop::close_files() {
    std::ignore = patients_.close();
    std::ignore = charts_.close();
    kind_.close_files();
    // A file whose open failed was never open: its failure has been reported at the open and
    // at every write already.
    if (transactions_.is_open()) {
        Status status = transactions_.close();
        if (status.hard_error()) file_error_report(session_, TRANSACTION_FILE, status);
    }
}

void EntryLoop::run() {
    if (!open_files()) {
        // Some of the files may be open although another failed, so all are closed here too.
        close_files();
        return;
    }
    while (one_entry() == Step::next_entry) {
    }
    close_files();
    session_.transfer("KRV03000");
}

EntryLoop::Step EntryLoop::one_entry() {
    chart_field_->set_value(*decode_unsigned(chart_));
    // Both forms are drawn before form A takes input, so the date and the program's fields are
    // already visible at the chart prompt.
    form_a_.show(term_);
    kind_.clear_entries();
    date_.set_yymmdd(trans_date_);
    form_b_.show(term_);
    if (form_a_.accept(term_) == KEY_ESC) return Step::leave;
    chart_ = encode_unsigned(chart_field_->value(), 6);
    if (is_reserved_chart(chart_)) return Step::next_entry;

    if (chart_ != last_looked_up_) {
        Step step = look_up_patient();
        // next_entry comes back both for a patient found and for a chart refused; only chart_
        // reset to NO_CHART tells the refusal, which must not go on to the confirmation.
        if (step == Step::leave || chart_ == NO_CHART) return step;
    }
    // Kept apart from the look-up: after a "no" to 000123, entering 000123 again asks again
    // without reading the files.
    if (chart_ != last_confirmed_ && !confirm_patient()) return Step::next_entry;

    if (form_b_.accept(term_) == KEY_ESC) return Step::leave;
    trans_date_ = date_.yymmdd();
    // The bill file dates an account's header 000000 and its trailer 999999.
    if (trans_date_ == "000000" || trans_date_ == "999999") {
        show_entry_message(term_, 14, 35, "INVALID DATE");
        return Step::next_entry;
    }

    TransactionFields transaction{.bill_chart = account_chart_, .date = trans_date_, .patient_chart = chart_};
    switch (kind_.complete(session_, transaction)) {
        case EntryOutcome::write: write_transaction(transaction_record(transaction)); return Step::next_entry;
        case EntryOutcome::again: return Step::next_entry;
        case EntryOutcome::leave: return Step::leave;
    }
    return Step::next_entry;
}

// Reads the patient of chart_ into the patient copy and sets the account chart. A chart not
// on file shows its message and forgets the chart (chart_ becomes 000000).
EntryLoop::Step EntryLoop::look_up_patient() {
    PatientLookup found = look_up_chart(charts_, patients_, chart_);
    switch (found.result) {
        case PatientLookup::found: break;
        case PatientLookup::not_on_file:
            show_entry_message(term_, 14, 32, "CHART NOT ON FILE");
            chart_ = last_looked_up_ = account_chart_ = std::string(NO_CHART);
            return Step::next_entry;
        case PatientLookup::master_missing: show_missing_record(); return Step::leave;
        case PatientLookup::error: file_error_report(session_, found.failed_file, found.status); return Step::leave;
    }
    std::string billing(get(found.record, PAT_BILLING_CHART));
    // A billing chart that is not six digits would give a transaction the posting run refuses.
    if (!decode_unsigned(billing)) {
        damaged_record_report(term_, PATIENT_FILE, chart_);
        chart_ = last_looked_up_ = account_chart_ = std::string(NO_CHART);
        return Step::next_entry;
    }
    patient_copy_ = found.record;
    last_looked_up_ = chart_;
    // Patient 000123 with billing chart 000045 is charged to account 000045; with billing chart
    // 000000 the account is 000123 itself.
    account_chart_ = billing == NO_CHART ? chart_ : billing;
    return Step::next_entry;
}

// Form C: the patient's names and address and "CORRECT ONE? (Y/N):". True when confirmed.
bool EntryLoop::confirm_patient() {
    // Set ahead of the answer and taken back below unless the reply is yes, so a declined chart is
    // never remembered as confirmed.
    last_confirmed_ = chart_;
    Form form_c;
    form_c.auto_complete()
        .text(15, 10, "LAST NAME:")
        .text(15, 21, get(patient_copy_, PAT_LAST_NAME), HIGHLIGHT)
        .text(15, 45, "FIRST NAME:")
        .text(15, 57, get(patient_copy_, PAT_FIRST_NAME), HIGHLIGHT)
        .text(16, 12, "ADDRESS:")
        .text(16, 21, get(patient_copy_, PAT_ADDRESS), HIGHLIGHT)
        .text(17, 15, "CITY:")
        .text(17, 21, get(patient_copy_, PAT_CITY_LINE), HIGHLIGHT)
        .text(19, 30, kind_.confirm_prompt());
    form_c.show(term_);
    YesNo answer = ask_yes_no(term_, 19, 50);
    const std::string blank(80, ' ');
    // Form C is drawn over the other forms without clearing the screen, so its lines are blanked
    // before form B takes input.
    for (int line : {15, 16, 17, 19}) term_.put(line, 1, blank);
    if (answer.reply == YesNo::yes) return true;
    last_confirmed_ = std::string(NO_CHART);
    return false;
}

// Appends the record. A failed write (the open having failed included) is reported, never
// passed over.
void EntryLoop::write_transaction(const std::string& record) {
    // With the file not open, status::not_open stands in for the write's result, so the operator
    // is told of each entry that was not stored.
    Status status = transactions_.is_open() ? transactions_.write(record) : status::not_open;
    if (!status.ok()) file_error_report(session_, TRANSACTION_FILE, status);
}

// Returns after one key; the caller then leaves the loop, which closes the files and transfers to
// the menu.
void EntryLoop::show_missing_record() {
    term_.clear();
    term_.put(1, 1, "MASTER RECORD FOR PATIENT " + chart_ + " NOT ON FILE.");
    term_.put(3, 1, "UNABLE TO CONTINUE.  PRESS ANY KEY TO");
    term_.put(4, 1, "RETURN TO MENU.");
    accept_char(term_, 5, 1);
}

}  // namespace

void show_entry_message(Terminal& term, int line, int column, std::string_view message) {
    term.put(line, column, message);
    press_any_key(term, 15, 28, "Press any key to continue", 16, 40);
}

void run_entry_loop(Session& session, EntryKind& kind) {
    EntryLoop loop(session, kind);
    loop.run();
}

}  // namespace krv
