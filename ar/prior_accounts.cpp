// KRV03007: prior-account initialisation. For one patient at a time the user gives the amounts
// owed 30-60 days, 60-90 days and over 90 days; they are added to the header of the account the
// patient is billed under (created when it does not exist yet), and the account trailer's
// running balance is set to the new balance brought forward.
//
// The header and trailer of one account are written as one change: a failed write is reported
// and leaves the account as it was. The amounts are added only to the account as it stood when
// the patient was shown: another terminal's change meanwhile is told, and nothing is added.
#include <array>
#include <cstdint>
#include <string>
#include <tuple>

#include "ar/billing_screens.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/records.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV03000";
constexpr Shape AMOUNT_SHAPE{5, 2, true};
constexpr std::size_t LINE_WIDTH = 30;

// The name line of a person: the last name up to its first pair of spaces, ", ", the 12
// characters of the first name, cut or padded to 30 characters.
std::string name_line(std::string_view patient) {
    std::string line(last_name_part(patient));
    line += ", ";
    line += get(patient, PAT_FIRST_NAME);
    line.resize(LINE_WIDTH, ' ');
    return line;
}

// The three lines shown for a person, from `column` on lines 5 to 7.
void show_person(Terminal& term, int column, std::string_view patient) {
    term.put(5, column, name_line(patient), HIGHLIGHT);
    term.put(6, column, get(patient, PAT_ADDRESS), HIGHLIGHT);
    term.put(7, column, get(patient, PAT_CITY_LINE), HIGHLIGHT);
}

struct Amounts {
    std::int64_t over_30 = 0, over_60 = 0, over_90 = 0;
};

class PriorAccounts {
public:
    explicit PriorAccounts(Session& session)
        : session_(session),
          term_(session.term),
          patients_(patient_file(session.dir())),
          charts_(chart_index(session.dir())),
          bills_(bill_file(session.dir())) {}

    void run() {
        if (!open_files()) return;
        for (;;) {
            Next next = one_patient();
            if (next == Next::leave) {
                close_files();
                session_.transfer(MENU);
                return;
            }
            if (next == Next::end_run) {
                close_files();
                session_.end_run(FATAL_END);
                return;
            }
        }
    }

private:
    enum class Next { go_on, again, leave, end_run };

    bool open_files() {
        return opened(patients_.name(), patients_.open(OpenMode::io)) &&
               opened(charts_.name(), charts_.open(OpenMode::io)) && opened(bills_.name(), bills_.open(OpenMode::io));
    }

    bool opened(const std::string& file, Status s) {
        if (s.ok()) return true;
        end_run_on(session_, {file, s});
        return false;
    }

    void close_files() {
        std::ignore = patients_.close();
        std::ignore = charts_.close();
        std::ignore = bills_.close();
    }

    Next one_patient() {
        std::string chart;
        if (!accept_chart(chart)) return Next::leave;
        if (is_reserved_chart(chart)) {
            term_.clear();
            term_.put(12, 31, "INVALID CHART NUMBER", BLINK);
            session_.pause(3);
            return Next::again;
        }
        std::string patient;
        if (Next n = find_patient(chart, patient); n != Next::go_on) return n;
        show_patient_block(chart, patient);

        std::string account = chart;
        std::string_view billing = get(patient, PAT_BILLING_CHART);
        if (billing != "000000") {
            std::string payer;
            if (Next n = find_patient(billing, payer); n != Next::go_on) return n;
            account = std::string(billing);
            show_billing_block(account, payer);
        }

        const std::string shown = account_as_it_stands(account);
        Amounts amounts;
        int key = enter_amounts(amounts);
        if (key == KEY_ESC) return Next::leave;
        if (key == KEY_F1) return Next::again;
        return add_to_account(account, amounts, shown);
    }

    // The account's header and trailer as they stand ("" for an account not on file, or one
    // that cannot be read now: the read inside the change reports that).
    std::string account_as_it_stands(const std::string& chart) {
        std::string header, trailer;
        if (!bills_.read(account_header_key(chart), header).ok()) return {};
        std::ignore = bills_.read(account_trailer_key(chart), trailer);
        return header + trailer;
    }

    // Another terminal changed the account while these amounts were typed: they are not added
    // on top of a change this operator has not seen (two desks entering one carried-over
    // balance would double it).
    void show_changed_meanwhile(const std::string& chart) {
        term_.clear();
        term_.bell();
        term_.put(10, 15, "ACCOUNT " + chart + " WAS CHANGED ON ANOTHER TERMINAL", HIGHLIGHT_BLINK);
        term_.put(12, 15, "THE AMOUNTS WERE NOT ADDED - CHECK THE ACCOUNT FIRST");
        session_.pause(3);
    }

    bool accept_chart(std::string& chart) {
        Form form;
        form.clear_first();
        add_product_title(form);
        form.text(2, 23, " ACCOUNTS RECEIVABLE INITIALIZATION ", REVERSE);
        form.text(4, 1, "PATIENT CHART NUMBER:");
        EntryField& field = form.number(4, 23, CHART_SHAPE);
        form.text(24, 65, " ESC - EXIT ", REVERSE);
        if (form.show_and_accept(term_) == KEY_ESC) return false;
        chart = encode_unsigned(field.value(), CHART_SHAPE.integer_digits);
        return true;
    }

    // Finds a patient by chart: go_on when found, again after the not-on-file message, end_run
    // after the fatal message of a broken index.
    Next find_patient(std::string_view chart, std::string& record) {
        PatientLookup found = look_up_chart(charts_, patients_, chart);
        switch (found.result) {
            case PatientLookup::found: record = std::move(found.record); return Next::go_on;
            case PatientLookup::not_on_file:
                term_.clear();
                term_.put(5, 29, "CHART");
                term_.put(5, 35, shown_chart(chart), HIGHLIGHT_BLINK);
                term_.put(5, 42, "NOT ON FILE");
                session_.pause(2);
                return Next::again;
            case PatientLookup::master_missing:
                fatal("ERROR IN MASTER FILE.  STATUS = " + found.status.text(),
                      "NO MASTER RECORD FOUND FOR CHART " + std::string(chart));
                return Next::end_run;
            case PatientLookup::error:
            default: report_failure(session_, found.failure(), false); return Next::end_run;
        }
    }

    void show_patient_block(std::string_view chart, std::string_view patient) {
        term_.put(4, 23, shown_chart(chart), HIGHLIGHT);
        show_person(term_, 5, patient);
        term_.put(24, 1, " F1 - CANCEL ", REVERSE);
    }

    void show_billing_block(std::string_view chart, std::string_view payer) {
        term_.put(4, 46, "BILLING CHART NUMBER:");
        term_.put(4, 68, shown_chart(chart), HIGHLIGHT);
        show_person(term_, 48, payer);
    }

    // The three amounts and the confirmation. Returns the key that ended the entry: Return once
    // the amounts are confirmed, Esc or F1.
    int enter_amounts(Amounts& amounts) {
        Form form;
        form.text(12, 28, "30 - 60 DAYS:");
        EntryField& over_30 = form.number(12, 42, AMOUNT_SHAPE);
        form.text(14, 28, "60 - 90 DAYS:");
        EntryField& over_60 = form.number(14, 42, AMOUNT_SHAPE);
        form.text(16, 28, "OVER 90 DAYS:");
        EntryField& over_90 = form.number(16, 42, AMOUNT_SHAPE);
        for (EntryField* f : {&over_30, &over_60, &over_90}) f->set_value(0);
        form.show(term_);
        for (;;) {
            int key = form.accept(term_);
            if (key == KEY_ESC || key == KEY_F1) return key;
            // The entered amounts stand as ZZZZZ.99- while the user confirms them.
            for (EntryField* f : {&over_30, &over_60, &over_90}) f->set_value(f->value());
            form.show(term_);
            if (confirmed()) {
                amounts = {over_30.value(), over_60.value(), over_90.value()};
                return KEY_RETURN;
            }
            term_.put(18, 28, std::string(30, ' '));
        }
    }

    // "AMOUNTS CORRECT? (Y/N)" until the answer is Y or N.
    bool confirmed() {
        term_.put(18, 29, "AMOUNTS CORRECT? (Y/N)", HIGHLIGHT);
        return ask_yes_no(term_, 18, 52, {.ask_again = true, .esc_answers = false, .one_key = false}).reply ==
               YesNo::yes;
    }

    // The account is read again inside the held change, which has the file's write lock, so
    // what is added to stays true until the commit; it must still be the account as it stood
    // when the patient was shown.
    Next add_to_account(const std::string& chart, const Amounts& amounts, const std::string& shown) {
        std::string header, trailer;
        bool exists = false;
        bills_.hold_changes();
        if (Next n = read_account(chart, header, trailer, exists); n != Next::go_on) {
            bills_.rollback();
            return n;
        }
        if ((exists ? header + trailer : std::string()) != shown) {
            bills_.rollback();
            show_changed_meanwhile(chart);
            return Next::again;
        }

        std::optional<AccountHeader> old = decode_account_header(header).whole();
        if (!old) {
            bills_.rollback();
            report_failure(session_, FileFailure::damaged(BILL_FILE, get(header, BILL_KEY)), false);
            return Next::end_run;
        }
        const std::int64_t balance = file_amount(old->prev_balance + amounts.over_30 + amounts.over_60 +
                                                 amounts.over_90);
        header = rewritten_account_header(
            header, {balance, file_amount(old->over_30 + amounts.over_30), file_amount(old->over_60 + amounts.over_60),
                     file_amount(old->over_90 + amounts.over_90)});
        put_signed(trailer, BILL_BALANCE, balance);
        return write_account(header, trailer, exists);
    }

    // Reads the account's header and trailer, or makes new ones for an account not on file.
    Next read_account(const std::string& chart, std::string& header, std::string& trailer, bool& exists) {
        Status s = bills_.read(account_header_key(chart), header);
        if (s.ok()) {
            exists = true;
            Status t = bills_.read(account_trailer_key(chart), trailer);
            if (t.invalid_key()) {
                fatal("ERROR IN BILL-FILE", "HEADER FOUND BUT NO TRAILER FOR CHART " + chart);
                return Next::end_run;
            }
            if (!t.ok()) {
                report_failure(session_, {bills_.name(), t}, false);
                return Next::end_run;
            }
            return Next::go_on;
        }
        if (s.not_found()) {
            exists = false;
            header = account_header_record(chart);
            trailer = account_trailer_record(chart);
            return Next::go_on;
        }
        if (s.invalid_key()) {
            fatal("ERROR IN BILLING-FILE. STATUS = " + s.text(), "");
            return Next::end_run;
        }
        report_failure(session_, {bills_.name(), s}, false);
        return Next::end_run;
    }

    Next write_account(const std::string& header, const std::string& trailer, bool exists) {
        Status s = exists ? bills_.rewrite(header) : bills_.write(header);
        if (s.ok()) s = exists ? bills_.rewrite(trailer) : bills_.write(trailer);
        if (s.ok()) s = bills_.commit();
        if (s.ok()) return Next::again;
        bills_.rollback();
        report_failure(session_, {bills_.name(), s}, false);
        return Next::end_run;
    }

    // A message that ends the run; it stays on the screen as the run ends.
    void fatal(const std::string& first, const std::string& second) {
        term_.put(10, 1, first);
        if (!second.empty()) term_.put(11, 1, second);
    }

    Session& session_;
    Terminal& term_;
    RelativeFile patients_;
    IndexedFile charts_, bills_;
};

void prior_accounts(Session& session) { PriorAccounts(session).run(); }

}  // namespace

KRV_PROGRAM("KRV03007", prior_accounts, Use::entering);

}  // namespace krv
