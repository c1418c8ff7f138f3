// KRV03003: the current balance of the account a patient is billed to, found by name or by
// chart. It only reads.
#include <optional>
#include <tuple>

#include "ar/billing_screens.h"
#include "ar/entry_loop.h"
#include "data/accounts.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/record.h"
#include "data/records.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

// Loops through selection, look-up and result screens until the user leaves or a failure stops it.
// Both ways of searching end in a patient record, from which show_account finds the account's
// record, sums its bill file records and shows the result. The steps hand back a Next value
// instead of acting on it themselves: selection goes round again, leave transfers to the menu, and
// fatal means the end of the run has already been arranged. The steps share four files, opened
// before the first selection and closed after the loop.
constexpr std::string_view LOOK_UP_TITLE = " LOOK UP ACCOUNT BALANCE ";

// The billing name: last name, ", ", first name, two spaces and the middle initial, each name
// up to its first pair of spaces, in 30 characters.
std::string billing_name(std::string_view patient) {
    std::string name(last_name_part(patient));
    name += ", ";
    name += first_name_part(patient);
    name += "  ";
    name += get(patient, PAT_MIDDLE_INITIAL);
    // Pads a short name and cuts a long one, so the end, with the middle initial, is lost first.
    // SMITH, JOHN and A give "SMITH, JOHN  A", 14 characters, followed by 16 spaces.
    name.resize(30, ' ');
    return name;
}

// Ten characters, "ZZ,ZZZ.99-". A balance beyond 99,999.99 gets one more digit place in
// front for each digit it needs (a comma before every third): it is shown whole, from the same
// column, never cut.
std::string balance_text(std::int64_t balance) {
    // The magnitude is taken in unsigned arithmetic because negating the lowest 64-bit value as a
    // signed number would overflow.
    std::uint64_t cents = balance < 0 ? 0 - static_cast<std::uint64_t>(balance) : static_cast<std::uint64_t>(balance);
    int integer_digits = 5;
    // Counts the digits beyond five. 123,456.78 is 12345678 cents, so whole starts at 123456,
    // passes the test once and leaves six digits; 99,999.99 never enters the loop.
    for (std::uint64_t whole = cents / 100; whole >= 100000; whole /= 10) ++integer_digits;
    std::string picture = ".99-";
    // The picture grows from the right, so a comma goes in before the fourth, seventh and later
    // digits counted from the decimal point. Six digits give "ZZZ,ZZZ.99-".
    for (int digit = 0; digit < integer_digits; ++digit) {
        if (digit > 0 && digit % 3 == 0) picture.insert(0, ",");
        picture.insert(0, "Z");
    }
    return edit(balance, picture);
}

class BalanceLookup {
public:
    explicit BalanceLookup(Session& session)
        : session_(session),
          term_(session.term),
          patients_(patient_file(session.dir())),
          names_(name_index(session.dir())),
          charts_(chart_index(session.dir())),
          bills_(bill_file(session.dir())) {}

    void run();

private:
    // Where the program goes on after a step.
    enum class Next { selection, leave, fatal };

    bool open_files();
    Next select();
    Next by_name();
    Next by_chart();
    Next show_account(const std::string& requested_chart, const std::string& patient);
    bool sum_balance(const std::string& chart, std::int64_t& balance);

    void show_selection_form();
    // How the confirmation ended: code is the key that closed the form, key the character in the
    // answer field. by_name tests code first, so Esc and F1 win over whatever was typed.
    struct Answer {
        int code = KEY_RETURN;
        char key = ' ';
    };
    Answer confirm(const std::string& patient);
    void show_result(const std::string& requested_chart, const std::string& account, std::int64_t balance);
    void show_name_not_found();
    void show_invalid_chart();
    Next index_trouble(const PatientLookup& found, std::string_view index_message);
    Next fatal(std::string_view message, Status status);

    Session& session_;
    Terminal& term_;
    RelativeFile patients_;
    IndexedFile names_, charts_, bills_;
    // Set once at the start of run(), so all confirmations of a run use the same date.
    std::string today_;
    // The last name and initial searched for are kept here because show_name_not_found prints them
    // after the entry form of by_name is done.
    std::string search_name_ = std::string(30, ' ');
    std::string search_initial_ = " ";
};

void BalanceLookup::run() {
    today_ = session_.today();
    Next next = open_files() ? Next::selection : Next::fatal;
    while (next == Next::selection) next = select();
    // Reached on every ending, including a failed open, when some of these files may not be open;
    // the results of closing are therefore dropped.
    std::ignore = patients_.close();
    std::ignore = names_.close();
    std::ignore = charts_.close();
    std::ignore = bills_.close();
    // After fatal there is no transfer, since the run has been ended with its message and going to
    // the menu would contradict that.
    if (next == Next::leave) session_.transfer("KRV03000");
}

void BalanceLookup::show_selection_form() {
    Form form;
    add_product_title(form.clear_first())
        .text(3, 28, LOOK_UP_TITLE, REVERSE)
        .text(7, 26, " 1 ", REVERSE)
        .text(7, 29, "  LOCATE BY NAME ")
        .text(9, 26, " 2 ", REVERSE)
        .text(9, 29, "  LOCATE BY CHART NUMBER")
        .text(13, 35, "SELECTION", HIGHLIGHT_BLINK)
        .text(24, 70, "ESC-EXIT", REVERSE);
    form.show(term_);
}

// The four files are only read; one that cannot be opened (missing, say) ends the run with
// its status rather than failing at the first look-up as "not open".
bool BalanceLookup::open_files() {
    // The list is built before the loop body runs, so all four opens are attempted, in this order.
    // If several fail, the first in the list is the one reported.
    for (auto [name, status] : {std::pair{patients_.name(), patients_.open(OpenMode::io)},
                                {names_.name(), names_.open(OpenMode::io)},
                                {charts_.name(), charts_.open(OpenMode::io)},
                                {bills_.name(), bills_.open(OpenMode::io)}}) {
        if (status.ok()) continue;
        end_run_on(session_, {name, status});
        return false;
    }
    return true;
}

BalanceLookup::Next BalanceLookup::select() {
    // An answer other than 1, 2 or Esc falls through to here, and the form is drawn again with a
    // new, empty field.
    for (;;) {
        show_selection_form();
        Form form;
        form.auto_complete();
        EntryField& selection = form.entry(13, 46, 1);
        int code = form.show_and_accept(term_);
        if (code == KEY_ESC) return Next::leave;
        if (selection.text() == "1") return by_name();
        if (selection.text() == "2") return by_chart();
    }
}

BalanceLookup::Next BalanceLookup::by_name() {
    Form form;
    form.auto_complete().text(13, 31, "LAST NAME: ", HIGHLIGHT);
    EntryField& last = form.entry(13, 42, 30);
    form.text(14, 31, "FIRST INITIAL:", HIGHLIGHT);
    EntryField& initial = form.entry(14, 46, 1);
    if (form.show_and_accept(term_) == KEY_ESC) return Next::leave;
    search_name_ = last.text();
    search_initial_ = initial.text();
    // A blank name is not looked up; it goes back to the selection. An initial entered without a
    // last name is dropped with it.
    if (search_name_.find_first_not_of(' ') == std::string::npos) return Next::selection;

    std::string key = name_key(search_name_, search_initial_);
    // Entries under the same name key are told apart by this sequence, and the search starts at
    // the first. It moves on only when the user answers N; with any other unrecognised answer the
    // same entry is read and shown again.
    std::string sequence = "01";
    for (;;) {
        PatientLookup found = look_up_name(names_, patients_, key, sequence);
        if (found.result != PatientLookup::found) {
            // A sequence without an entry ends the search here, whether it is "01" or one reached
            // by answering N, so a user who turns down all the matches also sees the not-on-file
            // message.
            if (found.result == PatientLookup::not_on_file && found.status == status::not_found) {
                show_name_not_found();
                return Next::selection;
            }
            return index_trouble(found, "ERROR IN NAME FILE. STATUS = ");
        }
        Answer answer = confirm(found.record);
        if (answer.code == KEY_ESC) return Next::leave;
        if (answer.code == KEY_F1) return Next::selection;
        if (answer.key == 'Y' || answer.key == 'y')
            return show_account(std::string(get(found.record, PAT_CHART)), found.record);
        if (answer.key == 'N' || answer.key == 'n') sequence = next_sequence(sequence);
    }
}

BalanceLookup::Next BalanceLookup::by_chart() {
    for (;;) {
        Form form;
        form.auto_complete().text(13, 31, "CHART NUMBER: ", HIGHLIGHT);
        EntryField& entry = form.number(13, 45, CHART_SHAPE);
        if (form.show_and_accept(term_) == KEY_ESC) return Next::leave;
        // The number entered becomes six-character text, the form in which charts are compared and
        // looked up here.
        std::string chart = encode_unsigned(entry.value(), 6);
        if (is_reserved_chart(chart)) {
            show_invalid_chart();
            // The message cleared the whole screen, and the entry form draws just its own prompt
            // and field, so the selection screen has to be put back beneath it before asking
            // again.
            show_selection_form();
            continue;
        }
        PatientLookup found = look_up_chart(charts_, patients_, chart);
        if (found.result == PatientLookup::found) return show_account(chart, found.record);
        if (found.result == PatientLookup::not_on_file && found.status == status::not_found) {
            show_chart_does_not_exist(session_, chart, true);
            return Next::selection;
        }
        return index_trouble(found, "ERROR IN NUMBER KEY FILE. STATUS = ");
    }
}

// Follows the billing chart to the account, sums its balance and shows the result.
BalanceLookup::Next BalanceLookup::show_account(const std::string& requested_chart, const std::string& patient) {
    std::string account = patient;
    std::string billing(get(patient, PAT_BILLING_CHART));
    // A billing chart of 000000 or the patient's own chart means the patient is the account
    // holder, and the record in hand serves as the account. Otherwise one further look-up is made:
    // patient 000123 billed to 000045 gets the balance of 000045. The billing chart in that second
    // record is not followed.
    if (billing != "000000" && billing != get(patient, PAT_CHART)) {
        PatientLookup found = look_up_chart(charts_, patients_, billing);
        if (found.result == PatientLookup::not_on_file && found.status == status::not_found) {
            show_chart_does_not_exist(session_, billing, true);
            return Next::selection;
        }
        if (found.result != PatientLookup::found) return index_trouble(found, "ERROR IN NUMBER KEY FILE. STATUS = ");
        account = found.record;
    }
    std::int64_t balance = 0;
    // The failure has been reported by sum_balance, so no result is shown and the program leaves
    // for the menu.
    if (!sum_balance(std::string(get(account, PAT_CHART)), balance)) return Next::leave;
    show_result(requested_chart, account, balance);

    term_.put(23, 10, "PRESS [RETURN] TO CONTINUE");
    // Preset to Return, so that Esc is the one key that leaves the program; otherwise the user is
    // taken back to the selection.
    int code = KEY_RETURN;
    accept_char(term_, 23, 37, &code, true);
    return code == KEY_ESC ? Next::leave : Next::selection;
}

// The account's balance (data/accounts.h). False when the bill file could not be read (the
// report has been shown).
bool BalanceLookup::sum_balance(const std::string& chart, std::int64_t& balance) {
    AccountSum sum = sum_account(bills_, chart);
    // Set even when the sum failed, so a caller must test the result before using the balance.
    balance = sum.balance;
    if (!sum.failure.failed()) return true;
    if (sum.failure.damaged_record())
        damaged_record_report(term_, BILL_FILE, sum.failure.damaged_key);
    else
        file_error_report(session_, BILL_FILE, sum.failure.status);
    return false;
}

BalanceLookup::Answer BalanceLookup::confirm(const std::string& patient) {
    Form form;
    add_product_title(form.clear_first());
    EntryField& answer = add_patient_confirmation(form, patient, today_);
    form.text(24, 1, "F1 - START OVER", REVERSE);
    Answer result;
    result.code = form.show_and_accept(term_);
    // Takes the first character of the answer field; by_name accepts Y and N in either case.
    result.key = answer.text()[0];
    return result;
}

// Shows both charts, as they differ when the patient is billed to someone else; the name and
// balance are those of the account, not of the patient asked for.
void BalanceLookup::show_result(const std::string& requested_chart, const std::string& account, std::int64_t balance) {
    Form form;
    add_product_title(form.clear_first())
        .text(4, 28, LOOK_UP_TITLE, REVERSE)
        .text(6, 1, "REQUESTED CHART NUMBER: ")
        .text(6, 24, shown_chart(requested_chart), HIGHLIGHT)
        .text(6, 41, "BILLING CHART: ")
        .text(6, 56, shown_chart(get(account, PAT_CHART)))
        .text(8, 10, "BILLING NAME: ")
        .text(8, 24, billing_name(account))
        .text(12, 10, "ACCOUNT BALANCE: ")
        .text(12, 27, balance_text(balance));
    form.show(term_);
}

void BalanceLookup::show_name_not_found() {
    clear_area(term_, 13, 22, 18, 59);
    draw_frame(term_, 12, 21, 19, 60);
    term_.put(13, 33, "NAME NOT ON FILE", HIGHLIGHT_BLINK);
    draw_divider(term_, 14, 21, 60);
    term_.put(15, 25, "Last Name:");
    // Cut to 20 characters to stay inside the frame: from column 36 they end at column 55, while
    // the full 30 would run to column 65, across the border at column 60.
    term_.put(15, 36, search_name_.substr(0, 20));
    term_.put(17, 27, "Initial:");
    term_.put(17, 36, search_initial_);
    session_.pause(3);
}

void BalanceLookup::show_invalid_chart() {
    Attr message{true, false, true, Scheme::message};
    term_.clear(Attr{false, false, false, Scheme::message});
    term_.put(13, 31, "INVALID CHART NUMBER", message);
    session_.pause(2);
}

// A look-up that neither found the patient nor found it absent: a "2" status on the index
// other than "23", or any "2" status on the master file, ends the run with its message; any
// other status is reported as a file error and the program leaves for the menu.
BalanceLookup::Next BalanceLookup::index_trouble(const PatientLookup& found, std::string_view index_message) {
    // The callers have already dealt with status "23", so a not_on_file result arriving here is
    // some other index status. That is why the caller supplies the message naming its own index.
    if (found.result == PatientLookup::not_on_file) return fatal(index_message, found.status);
    if (found.result == PatientLookup::master_missing) return fatal("ERROR IN MASTER FILE. STATUS = ", found.status);
    file_error_report(session_, found.failed_file, found.status);
    return Next::leave;
}

BalanceLookup::Next BalanceLookup::fatal(std::string_view message, Status status) {
    term_.clear();
    term_.put(10, 1, std::string(message) + status.text());
    term_.refresh();
    session_.end_run(FATAL_END);
    // Returned for the caller to pass on unchanged, which stops the loop in run() without a
    // transfer.
    return Next::fatal;
}

// The lookup object lives for one run of the program, so the files and the name searched for do
// not carry over to the next.
void balance_lookup(Session& session) {
    BalanceLookup program(session);
    program.run();
}

}  // namespace

KRV_PROGRAM("KRV03003", balance_lookup, Use::looking);

}  // namespace krv
