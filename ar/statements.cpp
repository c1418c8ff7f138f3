/*
 * Turns bill file records into statements and prints them. BillReader gathers the records of one
 * account, from header to trailer, into a Statement; aged() works out its figures, and wanted()
 * decides whether a full run prints it. Printer lays out the pages, taking names and procedure
 * texts from Lookups, and its heading is called back by the report at each new page, so the
 * current account and names must be set before a page starts. Failures travel up as FileFailure
 * values. A full run reads the whole bill file once as a check before it prints anything.
 */
#include "ar/statements.h"

#include <algorithm>
#include <tuple>

#include "data/codec.h"
#include "data/edit.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "runtime/screens.h"

namespace krv::statements {

namespace {

// Thirteen characters wide: placed at column 68 it ends at column 80, with the last position kept
// for the minus sign.
constexpr std::string_view AMOUNT_MASK = "Z,ZZZ,ZZZ.99-";
// Lines of the body on a page before it continues on the next one; the closing block of a
// statement (its aged parts and balance due) needs FOOTER_LINES more.
constexpr int PAGE_LIMIT = 52;
// The rule takes 2 lines, the labels 1, the parts 1 and the balance due 2.
constexpr int FOOTER_LINES = 6;

// A blank and a zero both mean that the line was not billed to insurance.
bool is_insurance(char billed_ins) { return billed_ins != ' ' && billed_ins != '0'; }

std::string trimmed(std::string_view text) {
    std::size_t end = text.find_last_not_of(' ');
    std::size_t begin = text.find_first_not_of(' ');
    return end == std::string_view::npos ? std::string() : std::string(text.substr(begin, end - begin + 1));
}

// Columns count from 1. When the space left over is odd, the extra blank falls on the right: 5
// spare columns start the text in column 3, with 2 blanks before it and 3 after.
std::string centred(std::string_view text) {
    std::string t = trimmed(text);
    if (t.empty()) return blank_line();
    return line_with((REPORT_WIDTH - static_cast<int>(t.size())) / 2 + 1, t);
}

// "(503) 555-0142"; blank when no number.
std::string phone_text(std::string_view digits) {
    if (digits.find_first_not_of('0') == std::string_view::npos || digits.size() != 10) return "";
    return "(" + std::string(digits.substr(0, 3)) + ") " + std::string(digits.substr(3, 3)) + "-" +
           std::string(digits.substr(6, 4));
}

}  // namespace

// Fills the records in file order and fails unless all of them are there. A file that ends early
// is reported as damaged at the record that was due, counted from 1: if only the first can be
// read, the message names RECORD 2. records_read follows each record stored, so it also tells how
// far a failed read came.
FileFailure read_system(const Dir& dir, SystemData& system) {
    SequentialFile file = system_file(dir);
    if (Status s = file.open(OpenMode::input); !s.ok()) return {file.name(), s};
    std::string record;
    for (std::size_t i = 0; i < system.records.size(); ++i) {
        Status s = file.read_next(record);
        if (s.at_end()) {
            std::ignore = file.close();
            return FileFailure::damaged(SYSTEM_FILE, "RECORD " + std::to_string(i + 1));
        }
        if (!s.ok()) {
            std::ignore = file.close();
            return {SYSTEM_FILE, s};
        }
        system.records[i] = record;
        system.records_read = static_cast<int>(i + 1);
    }
    std::ignore = file.close();
    return {};
}

// The first two options need a "Y", but the counts page is on for anything except a blank.
Options options_of(const SystemData& system) {
    const std::string& r = system.records[1];
    Options o;
    o.preprinted_forms = get(r, SYS_PREPRINTED_STATEMENTS) == "Y";
    o.zero_balance = get(r, SYS_ZERO_BALANCE) == "Y";
    o.counts = get(r, SYS_STATEMENT_COUNTS) != " ";
    return o;
}

// Payments are stored as positive amounts and lower the balance, so a type 2 line of 5000 changes
// it by -5000. Charges and adjustments count with the sign they carry.
std::int64_t balance_change(const Line& line) { return line.type == '2' ? -line.amount : line.amount; }

// Sums the lines into payments and charges and leaves the ageing to finish_account. Adjustments go
// in with the charges: a charge of 10000, an adjustment of -2000 and a payment of 3000 give
// charges 8000 and payments 3000. The previous balance is not used here; what was brought forward
// comes in through the three aged amounts.
Aged aged(const Statement& statement) {
    Account a;
    a.chart = statement.chart;
    a.over_30 = working(statement.over_30);
    a.over_60 = working(statement.over_60);
    a.over_90 = working(statement.over_90);
    for (const Line& line : statement.lines) {
        if (line.type == '2')
            a.payments = working(a.payments + line.amount);
        else
            a.charges = working(a.charges + line.amount);
    }
    return finish_account(a);
}

// A credit balance is not zero, so it gets a statement too. With a zero balance the account also
// needs at least one line, which keeps idle accounts out even when the office asks for zero
// balances.
bool wanted(const Statement& statement, const Aged& aged, bool zero_balance) {
    if (aged.balance != 0) return true;
    return zero_balance && !statement.lines.empty();
}

// ---- reading ----

namespace {

// The header's amounts into the statement; false when one is not an amount.
bool take_header(std::string_view header, Statement& s) {
    // All four amounts are checked before the statement is touched, so a bad header leaves it
    // unchanged. The reset that follows matters because callers pass the same Statement for one
    // account after another, and the old lines would otherwise stay in it.
    auto prev = signed_field(header, BILL_PREV_BALANCE);
    auto o30 = signed_field(header, BILL_OVER_30);
    auto o60 = signed_field(header, BILL_OVER_60);
    auto o90 = signed_field(header, BILL_OVER_90);
    if (!prev || !o30 || !o60 || !o90) return false;
    s = Statement{};
    s.chart = std::string(get(header, BILL_CHART_NO));
    s.on_file = true;
    s.previous_balance = *prev;
    s.over_30 = *o30;
    s.over_60 = *o60;
    s.over_90 = *o90;
    return true;
}

// A transaction record as a line; false when its amount is not an amount.
bool take_transaction(std::string_view record, Line& line) {
    auto amount = signed_field(record, BILL_AMOUNT);
    if (!amount) return false;
    line.date = std::string(get(record, BILL_DATE));
    line.type = get(record, BILL_TYPE)[0];
    line.patient = std::string(get(record, BILL_PATIENT_CHART));
    line.number = std::string(get(record, BILL_NUMBER));
    line.amount = *amount;
    line.insurance = is_insurance(get(record, BILL_BILLED_INS)[0]);
    return true;
}

}  // namespace

// Records the failure, stops the reader for good and returns false, so that next() can return the
// result directly.
bool BillReader::damaged(std::string_view key) {
    failure_ = FileFailure::damaged(BILL_FILE, key);
    ended_ = true;
    return false;
}

// Gives the next whole account, and returns true only at its trailer. The order must be a type 0
// header, then the account's transactions, then a type 9 trailer; anything else is reported as
// damage. False means either the end of the file or a failure, and failure() tells which. After a
// false result the statement may be partly filled and must not be used.
bool BillReader::next(Statement& statement) {
    if (ended_) return false;
    std::string record;
    bool open = false;
    for (;;) {
        Status s = bills_.read_next(record);
        if (s.at_end()) {
            ended_ = true;
            // The file may end between accounts, but not inside one.
            return open ? damaged(account_header_key(statement.chart)) : false;
        }
        if (!s.ok()) {
            failure_ = {BILL_FILE, s};
            ended_ = true;
            return false;
        }
        std::string_view chart = get(record, BILL_CHART_NO);
        char type = get(record, BILL_TYPE)[0];
        if (type == '0') {
            // A second header before the trailer means the open account was cut short, so the
            // account named in the failure is the open one and not the new one.
            if (open) return damaged(account_header_key(statement.chart));
            if (!take_header(record, statement)) return damaged(get(record, BILL_KEY));
            open = true;
            continue;
        }
        // This test has to come before the check for an open account, which would take the file
        // trailer for a stray record.
        if (chart == "999999") {
            if (open) return damaged(account_header_key(statement.chart));
            continue;  // the file trailer carries no account
        }
        if (!open || chart != statement.chart) return damaged(get(record, BILL_KEY));
        if (type == '9') return true;
        Line line;
        if (!take_transaction(record, line)) return damaged(get(record, BILL_KEY));
        statement.lines.push_back(std::move(line));
    }
}

// Positions the file on the account's header and lets a BillReader read up to its trailer. An
// account without a header is not a failure: the result is empty, on_file is not set, and the
// statement holds just the chart. Callers must therefore test on_file as well as the failure.
FileFailure read_account(IndexedFile& bills, std::string_view chart, Statement& statement) {
    statement = Statement{};
    statement.chart = std::string(chart);
    Status s = bills.start(account_header_key(chart), StartMode::equal);
    if (s.invalid_key()) return {};
    if (!s.ok()) return {BILL_FILE, s};
    BillReader reader(bills);
    if (reader.next(statement)) return {};
    if (reader.failure().failed()) return reader.failure();
    // The header was found by its key, yet the reader came to the end without an account or a
    // failure.
    return FileFailure::damaged(BILL_FILE, account_header_key(chart));
}

// Makes a line from a transaction file record, accepting types 1, 2 and 3. The checks come first,
// so a refused record leaves the line as it was. The line is marked as posted; read_unposted sets
// the mark afterwards.
bool transaction_line(std::string_view record, Line& line) {
    auto amount = signed_field(record, TRAN_AMOUNT);
    char type = get(record, TRAN_TYPE)[0];
    if (!amount || (type != '1' && type != '2' && type != '3')) return false;
    line.date = std::string(get(record, TRAN_DATE));
    line.type = type;
    line.patient = std::string(get(record, TRAN_PATIENT_CHART));
    line.number = std::string(get(record, TRAN_NUMBER));
    line.amount = *amount;
    line.insurance = is_insurance(get(record, TRAN_BILLED_INS)[0]);
    line.unposted = false;
    return true;
}

// Appends the account's waiting transactions to the lines, in date order. They are collected apart
// and added once the whole file has been read, so a failure leaves the caller's lines as they
// were.
FileFailure read_unposted(const Dir& dir, std::string_view chart, std::vector<Line>& lines) {
    SequentialFile file = transaction_file(dir);
    if (Status s = file.open(OpenMode::input); !s.ok()) return {file.name(), s};
    std::string record;
    std::vector<Line> found;
    for (;;) {
        Status s = file.read_next(record);
        if (s.at_end()) break;
        if (!s.ok()) {
            std::ignore = file.close();
            return {TRANSACTION_FILE, s};
        }
        // Other accounts' records are passed over before they are checked, so a damaged one among
        // them does not stop this account.
        if (get(record, TRAN_BILL_CHART) != chart) continue;
        Line line;
        if (!transaction_line(record, line)) {
            std::ignore = file.close();
            return FileFailure::damaged(TRANSACTION_FILE, record.substr(0, 19));
        }
        line.unposted = true;
        found.push_back(std::move(line));
    }
    std::ignore = file.close();
    // The stable sort keeps transactions of the same date in the order in which they stand in the
    // file.
    std::stable_sort(found.begin(), found.end(), [](const Line& a, const Line& b) { return a.date < b.date; });
    lines.insert(lines.end(), found.begin(), found.end());
    return {};
}

// ---- printing ----

Lookups::Lookups(const Dir& dir)
    : charts_(chart_index(dir)), procedures_(procedure_file(dir)), patients_(patient_file(dir)) {}

Lookups::~Lookups() {
    std::ignore = charts_.close();
    std::ignore = procedures_.close();
    std::ignore = patients_.close();
}

// Stops at the first file that fails; the destructor closes all three whatever was opened.
FileFailure Lookups::open() {
    if (Status s = patients_.open(OpenMode::input); !s.ok()) return {patients_.name(), s};
    if (Status s = charts_.open(OpenMode::input); !s.ok()) return {charts_.name(), s};
    if (Status s = procedures_.open(OpenMode::input); !s.ok()) return {procedures_.name(), s};
    return {};
}

// The heading callback holds this object's address, so the Printer must stay in place while its
// report is in use. On preprinted forms four blank lines stand in for the office's name, address,
// city and phone, which keeps the rest of the heading on the same rows.
Printer::Printer(const Dir& dir, PrintFile& printer, const SystemData& system, std::string today)
    : report_(printer, PAGE_LIMIT, [this](Report& r) { heading(r); }), date_(mm_dd_yy(today)), lookups_(dir) {
    const std::string& identity = system.records[0];
    if (options_of(system).preprinted_forms) {
        office_.assign(4, blank_line());
    } else {
        office_ = {centred(get(identity, SYS_DENTIST_NAME)), centred(get(identity, SYS_DENTIST_ADDRESS)),
                   centred(get(identity, SYS_DENTIST_CITY)), centred(phone_text(get(system.records[1], SYS_PHONE)))};
    }
}

std::string mail_name(std::string_view record) {
    std::string name(first_name_part(record));
    if (std::string_view mi = get(record, PAT_MIDDLE_INITIAL); mi != " ") name += " " + std::string(mi);
    return name + " " + std::string(last_name_part(record));
}

FileFailure Printer::open() { return lookups_.open(); }

// The heading of every page of a statement: the office's lines, the statement's date, account
// and page, the responsible party's address where a window envelope shows it, the columns.
void Printer::heading(Report& r) {
    // The counts page belongs to no account, and current_ is null by then, so this branch must
    // return before the account heading is built.
    if (counts_page_) {
        r.title(line_with(33, "STATEMENT COUNTS"));
        r.line(line_with(1, "DATE:  " + date_));
        r.line(REPORT_RULE);
        r.line(blank_line(), 2);
        return;
    }
    // print() sets this to 0 for each account, so page numbers start at 1 on each statement.
    ++statement_page_;
    r.title(office_[0]);
    for (std::size_t i = 1; i < office_.size(); ++i) r.line(office_[i]);
    r.line(line_with(36, "STATEMENT"), 2);
    std::string date_line = line_with(1, "DATE: " + date_);
    place(date_line, 30, "ACCOUNT: " + current_->chart);
    place(date_line, 69, "PAGE: ");
    place(date_line, 75, edit(statement_page_, "ZZZ9"));
    r.line(date_line);
    r.line(line_with(6, names_.mail_name), 2);
    r.line(line_with(6, names_.address));
    r.line(line_with(6, names_.city));
    r.line(REPORT_RULE, 2);
    r.line("  DATE   PATIENT       DESCRIPTION                                        AMOUNT");
    r.line(REPORT_RULE);
    r.line(blank_line());
}

// A body line; a full page first ends with a note and the statement goes on on the next page.
void Printer::entry(std::string_view text) {
    // Tested before the line is written, so the note still goes on the old page and the text lands
    // below the new heading.
    if (report_.line_count() > PAGE_LIMIT) {
        report_.line(line_with(58, "CONTINUED ON NEXT PAGE"), 2);
        report_.new_page();
    }
    report_.line(text);
}

// Keeps a chart that is simply not on file, which is no failure and leaves found false, apart from
// an index entry whose master record is missing, which is reported as damage to the chart index.
FileFailure Lookups::patient(std::string_view chart, std::string& record, bool& found) {
    found = false;
    PatientLookup p = look_up_chart(charts_, patients_, chart);
    if (p.result == PatientLookup::found) {
        record = std::move(p.record);
        found = true;
        return {};
    }
    if (p.result == PatientLookup::not_on_file && p.status.not_found()) return {};
    if (p.result == PatientLookup::master_missing) return FileFailure::damaged(CHART_INDEX_FILE, chart);
    return {p.failed_file.empty() ? std::string(CHART_INDEX_FILE) : p.failed_file, p.status};
}

// Remembers names by chart, so a patient with many lines is looked up once. A chart not on file
// gives its number as the name, and that is remembered too; a failed read is not.
FileFailure Lookups::first_name(std::string_view chart, std::string& name) {
    if (auto it = first_names_.find(chart); it != first_names_.end()) {
        name = it->second;
        return {};
    }
    std::string record;
    bool found = false;
    if (FileFailure f = patient(chart, record, found); f.failed()) return f;
    name = found ? std::string(first_name_part(record)) : std::string(chart);
    first_names_.emplace(std::string(chart), name);
    return {};
}

FileFailure Lookups::description(const Line& line, std::string& text) {
    if (line.type == '2') {
        text = line.insurance ? "INSURANCE PAYMENT" : "PAYMENT - THANK YOU";
        return {};
    }
    if (line.type == '3') {
        text = "ADJUSTMENT";
        return {};
    }
    // The remembered text leaves out the insurance mark, because the same procedure can be billed
    // to insurance on one line and not on another; the mark is added to the caller's copy below. A
    // number missing from the procedure file is shown by its number instead of failing the
    // statement.
    auto it = descriptions_.find(line.number);
    if (it == descriptions_.end()) {
        std::string record;
        Status s = procedures_.read(line.number, record);
        if (s.ok())
            text = trimmed(get(record, PROC_DESC_1));
        else if (s.invalid_key())
            text = "PROCEDURE " + line.number;
        else
            return {PROCEDURE_FILE, s};
        it = descriptions_.emplace(line.number, text).first;
    }
    text = it->second;
    if (line.insurance) text += " (INS)";
    return {};
}

// Date 1-8, "*" at 10 for a transaction not yet posted, patient 12-23, description 26-65,
// amount 68-80.
std::string Printer::transaction_line(const Line& line, std::string_view patient, std::string_view description) const {
    // Name and description are cut to their columns so that a long one cannot run into the next.
    // The amount is shown as its effect on the balance, so a payment of 2500 prints as 25.00 with
    // a trailing minus.
    std::string text = line_with(1, mm_dd_yy(line.date));
    if (line.unposted) place(text, 10, "*");
    place(text, 12, patient.substr(0, 12));
    place(text, 26, description.substr(0, 40));
    place(text, 68, edit(balance_change(line), AMOUNT_MASK));
    return text;
}

// Prints one account from a new page to its footer. The patient lookup comes before the new page,
// so a failure there prints nothing; a later one can leave the statement partly printed. The
// statement is held by pointer for the headings, and must stay valid until this returns.
FileFailure Printer::print(const Statement& statement, const Aged& aged) {
    current_ = &statement;
    std::string record;
    bool found = false;
    if (FileFailure f = lookups_.patient(statement.chart, record, found); f.failed()) return f;
    if (found) {
        names_.mail_name = mail_name(record);
        names_.address = trimmed(get(record, PAT_ADDRESS));
        names_.city = trimmed(get(record, PAT_CITY_LINE)) + "  " + trimmed(get(record, PAT_ZIP));
    } else {
        // An account without a patient record still gets its statement, with this notice in place
        // of the name and address.
        names_ = Names{"ACCOUNT " + statement.chart + " NOT ON PATIENT FILE", "", "", false};
    }
    statement_page_ = 0;
    report_.new_page();
    std::string previous = line_with(26, "PREVIOUS BALANCE");
    place(previous, 68, edit(statement.previous_balance, AMOUNT_MASK));
    entry(previous);
    bool any_unposted = false;
    for (const Line& line : statement.lines) {
        std::string patient_name, text;
        if (FileFailure f = lookups_.first_name(line.patient, patient_name); f.failed()) return f;
        if (FileFailure f = lookups_.description(line, text); f.failed()) return f;
        entry(transaction_line(line, patient_name, text));
        any_unposted = any_unposted || line.unposted;
    }
    // The footer may start a page of its own, so current_ is cleared only after it.
    print_footer(aged, any_unposted);
    current_ = nullptr;
    return {};
}

// The aged parts in the aging report's columns, then the balance due (a credit balance as a
// credit).
void Printer::print_footer(const Aged& aged, bool any_unposted) {
    if (any_unposted) entry(line_with(12, "* NOT YET POSTED"));
    // Keeps the closing block in one piece. At a count of 46 its 6 lines end at 52 and it stays on
    // the page; at 47 it moves to the next.
    if (report_.line_count() > PAGE_LIMIT - FOOTER_LINES) {
        report_.line(line_with(58, "CONTINUED ON NEXT PAGE"), 2);
        report_.new_page();
    }
    report_.line(REPORT_RULE, 2);
    std::string labels = blank_line();
    place(labels, 14, "CURRENT");
    place(labels, 29, "OVER 30");
    place(labels, 44, "OVER 60");
    place(labels, 59, "OVER 90");
    place(labels, 69, "BALANCE DUE");
    report_.line(labels);
    std::string parts = blank_line();
    place(parts, 9, edit(aged.charges, AMOUNT_MASK));
    place(parts, 24, edit(aged.over_30, AMOUNT_MASK));
    place(parts, 39, edit(aged.over_60, AMOUNT_MASK));
    place(parts, 54, edit(aged.over_90, AMOUNT_MASK));
    place(parts, 68, edit(aged.balance, AMOUNT_MASK));
    report_.line(parts);
    std::string due = blank_line();
    // The sign is turned and CR takes the place of the minus, so -1250 prints as 12.50CR. Starting
    // one column further left makes the two letters end at column 80 like the other amounts.
    if (aged.balance < 0) {
        place(due, 51, "CREDIT BALANCE");
        place(due, 67, edit(-aged.balance, "Z,ZZZ,ZZZ.99") + "CR");
    } else {
        place(due, 55, "PLEASE PAY");
        place(due, 68, edit(aged.balance, AMOUNT_MASK));
    }
    report_.line(due, 2);
}

void Printer::print_counts(long printed, long skipped, std::int64_t billed) {
    // Must be set before the new page, since the heading is chosen by this flag.
    counts_page_ = true;
    report_.new_page();
    auto count_line = [&](std::string_view label, std::string_view value) {
        std::string line = blank_line();
        // Labels end at column 41 whatever their length: the 17 characters of ACCOUNTS SKIPPED:
        // start at column 25. The values all start at column 43.
        place(line, 42 - static_cast<int>(label.size()), label);
        place(line, 43, value);
        report_.line(line);
    };
    count_line("STATEMENTS PRINTED:", edit(printed, "ZZZ,ZZ9"));
    count_line("ACCOUNTS SKIPPED:", edit(skipped, "ZZZ,ZZ9"));
    count_line("TOTAL BILLED:", edit(billed, "$$,$$$,$$$.99-"));
    counts_page_ = false;
}

// ---- runs ----

namespace {

// One pass over the bill file; `each` is called with every account and may end the pass with
// a failure of its own.
template <class Each>
FileFailure each_account(const Dir& dir, Each each) {
    // Opens the file anew for each pass, so a second pass begins at the first account again.
    IndexedFile bills = bill_file(dir);
    if (Status s = bills.open(OpenMode::input); !s.ok()) return {bills.name(), s};
    BillReader reader(bills);
    Statement statement;
    while (reader.next(statement)) {
        if (statement.chart == "000000") continue;  // not an account
        if (FileFailure f = each(statement); f.failed()) return f;
    }
    // The loop ends in the same way at the end of the file and on a read failure; this returns the
    // failure, or an empty one after a full pass.
    return reader.failure();
}

}  // namespace

FileFailure print_all(const Dir& dir, PrintFile& printer, const SystemData& system, const std::string& today,
                      RunCounts& counts) {
    // This pass does nothing with the accounts but makes the reader check each record, so a
    // damaged bill file is reported before the first page and not halfway through the run.
    if (FileFailure f = each_account(dir, [](const Statement&) { return FileFailure{}; }); f.failed()) return f;
    Printer out(dir, printer, system, today);
    if (FileFailure f = out.open(); f.failed()) return f;
    const Options options = options_of(system);
    counts = RunCounts{};
    FileFailure f = each_account(dir, [&](const Statement& statement) {
        Aged figures = aged(statement);
        if (!wanted(statement, figures, options.zero_balance)) {
            ++counts.skipped;
            return FileFailure{};
        }
        ++counts.printed;
        // Credit balances are included, so the total is a net figure: balances of 10000 and -2000
        // give 8000.
        counts.billed += figures.balance;
        return out.print(statement, figures);
    });
    if (f.failed()) return f;
    if (options.counts) out.print_counts(counts.printed, counts.skipped, counts.billed);
    std::ignore = out.finish();
    return {};
}

// Prints the statement it is given without asking wanted(), so an account with a zero balance is
// printed here whatever the office's option says. The caller must have read the account and found
// it on file.
FileFailure print_one(const Dir& dir, PrintFile& printer, const SystemData& system, const std::string& today,
                      const Statement& statement) {
    Printer out(dir, printer, system, today);
    if (FileFailure f = out.open(); f.failed()) return f;
    if (FileFailure f = out.print(statement, aged(statement)); f.failed()) return f;
    std::ignore = out.finish();
    return {};
}

}  // namespace krv::statements
