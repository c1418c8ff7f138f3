// KRV03015: display/print patient history. For the account a patient is billed to, every
// transaction oldest first with a running balance: the periods before the last close from the
// billing history ARHIST.DAT (when one is kept), the current period from the bill file and the
// transactions not yet posted from ARTRANS.DAT, marked. Shown a page at a time, and printed on
// LPT1 with F4. It only reads (ARHIST.IDX, the history's index by account, is brought up to
// date on the way).
//
// The billing history holds every posted transaction, those of the current period too; these
// are the bill file's, and are taken from there only. The running balance starts from what the
// account owed before its first transaction in the history, so that it reaches the balance
// brought forward at the last close and then the balance the look-up shows.
#include <algorithm>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ar/account_chart.h"
#include "ar/history_index.h"
#include "ar/statements.h"
#include "common/patient_screens.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "runtime/form.h"
#include "runtime/pager.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

using statements::Line;

constexpr std::string_view MENU = "KRV03000";
constexpr std::string_view AMOUNT_MASK = "Z,ZZZ,ZZZ.99-";
constexpr int FIRST_ROW = 8;
constexpr int ROWS_PER_PAGE = 13;
constexpr int PRINT_LIMIT = 52;
constexpr std::string_view COLUMNS = "  DATE   PATIENT       DESCRIPTION                       AMOUNT        BALANCE";

// One line of the history: a transaction, or a balance (the opening one, the one brought
// forward at the last close) without an amount.
struct Row {
    std::string text;  // 80 characters
};

struct AccountHistory {
    std::string chart, holder;
    bool kept = false;  // ARHIST.DAT exists
    bool any_unposted = false;
    std::vector<Row> rows;
};

// Date 1-8, "*" at 10 for a transaction not yet posted, patient 12-23, description 26-50,
// amount 52-64, balance 67-79.
std::string row_text(const Line* line, std::string_view patient, std::string_view description, std::int64_t balance) {
    std::string text = blank_line();
    if (line) {
        place(text, 1, mm_dd_yy(line->date));
        if (line->unposted) place(text, 10, "*");
        place(text, 12, patient.substr(0, 12));
        place(text, 52, edit(statements::balance_change(*line), AMOUNT_MASK));
    }
    place(text, 26, description.substr(0, 25));
    place(text, 67, edit(balance, AMOUNT_MASK));
    return text;
}

bool same_transaction(const Line& a, const Line& b) {
    return a.date == b.date && a.type == b.type && a.patient == b.patient && a.number == b.number &&
           a.amount == b.amount && a.insurance == b.insurance;
}

// The history's transactions before the current period: all of them but, for each transaction
// of the bill file, the latest one like it.
std::vector<Line> before_period(std::vector<Line> history, const std::vector<Line>& period) {
    std::vector<bool> taken(history.size(), false);
    for (const Line& posted : period) {
        for (std::size_t i = history.size(); i-- > 0;) {
            if (!taken[i] && same_transaction(history[i], posted)) {
                taken[i] = true;
                break;
            }
        }
    }
    std::vector<Line> earlier;
    for (std::size_t i = 0; i < history.size(); ++i)
        if (!taken[i]) earlier.push_back(std::move(history[i]));
    std::stable_sort(earlier.begin(), earlier.end(), [](const Line& a, const Line& b) { return a.date < b.date; });
    return earlier;
}

FileFailure history_lines(const Dir& dir, const std::string& chart, std::vector<Line>& lines, bool& kept) {
    std::vector<std::string> records;
    if (FileFailure f = history::account_records(dir, chart, records, kept); f.failed()) return f;
    for (const std::string& record : records) {
        Line line;
        if (!statements::transaction_line(record, line))
            return FileFailure::damaged(HISTORY_FILE, record.substr(0, 19));
        lines.push_back(std::move(line));
    }
    return {};
}

class HistoryBuilder {
public:
    HistoryBuilder(const Dir& dir, AccountHistory& out) : dir_(dir), out_(out), lookups_(dir) {}

    FileFailure build(const std::string& chart) {
        out_ = AccountHistory{};
        out_.chart = chart;
        if (FileFailure f = lookups_.open(); f.failed()) return f;
        std::string record;
        bool found = false;
        if (FileFailure f = lookups_.patient(chart, record, found); f.failed()) return f;
        out_.holder = found ? statements::mail_name(record) : "";

        std::vector<Line> history;
        if (FileFailure f = history_lines(dir_, chart, history, out_.kept); f.failed()) return f;
        statements::Statement period;
        {
            IndexedFile bills = bill_file(dir_);
            if (Status s = bills.open(OpenMode::input); !s.ok()) return {bills.name(), s};
            if (FileFailure f = statements::read_account(bills, chart, period); f.failed()) return f;
        }
        std::vector<Line> unposted;
        if (FileFailure f = statements::read_unposted(dir_, chart, unposted); f.failed()) return f;

        std::vector<Line> earlier = before_period(std::move(history), period.lines);
        std::int64_t balance = period.previous_balance;
        for (const Line& line : earlier) balance -= statements::balance_change(line);
        if (!earlier.empty()) {
            balance_row(balance, "OPENING BALANCE");
            if (FileFailure f = add(earlier, balance); f.failed()) return f;
        }
        if (period.on_file || !earlier.empty()) balance_row(period.previous_balance, "BALANCE AT LAST CLOSE");
        balance = period.previous_balance;
        if (FileFailure f = add(period.lines, balance); f.failed()) return f;
        if (FileFailure f = add(unposted, balance); f.failed()) return f;
        out_.any_unposted = !unposted.empty();
        return {};
    }

private:
    void balance_row(std::int64_t balance, std::string_view label) {
        out_.rows.push_back({row_text(nullptr, "", label, balance)});
    }

    FileFailure add(const std::vector<Line>& lines, std::int64_t& balance) {
        for (const Line& line : lines) {
            std::string patient, description;
            if (FileFailure f = lookups_.first_name(line.patient, patient); f.failed()) return f;
            if (FileFailure f = lookups_.description(line, description); f.failed()) return f;
            balance += statements::balance_change(line);
            out_.rows.push_back({row_text(&line, patient, description, balance)});
        }
        return {};
    }

    Dir dir_;
    AccountHistory& out_;
    statements::Lookups lookups_;
};

// ---- screens ----

Form& title_lines(Form& form) {
    return add_product_title(form.clear_first()).text(2, 32, " PATIENT HISTORY ", REVERSE);
}

void show_chart_form(Terminal& term) {
    Form form;
    title_lines(form).text(24, 70, "ESC-EXIT", REVERSE);
    form.show(term);
}

void show_no_history(Session& session, const std::string& chart) {
    session.term.clear();
    session.term.put(10, 24, "NO HISTORY FOR ACCOUNT " + chart, HIGHLIGHT);
    session.term.bell();
    session.pause(3);
}

std::string account_line(const AccountHistory& h) { return "ACCOUNT: " + h.chart + "   " + h.holder; }

// The page of the rows [first, end) but for the page number and the legend (runtime/pager.h).
void draw_page(Form& form, const AccountHistory& h, std::size_t first, std::size_t end) {
    title_lines(form).text(4, 2, account_line(h));
    if (!h.kept) form.text(5, 2, "NO BILLING HISTORY IS KEPT", HIGHLIGHT);
    form.text(6, 1, COLUMNS).text(7, 1, std::string(80, '='));
    for (std::size_t row = first; row < end; ++row)
        form.text(FIRST_ROW + static_cast<int>(row - first), 1, h.rows[row].text);
    if (h.any_unposted) form.text(22, 2, "* NOT YET POSTED");
}

void print_history(PrintFile& printer, const AccountHistory& h, const std::string& date) {
    Report report(printer, PRINT_LIMIT, [&](Report& r) {
        r.title(centred_line(PRODUCT_TITLE));
        r.line(line_with(33, "PATIENT HISTORY"));
        r.line(line_with({{1, "DATE: " + date}, {69, "PAGE: "}, {75, edit(r.page(), "ZZZ9")}}));
        r.line(line_with(1, account_line(h)));
        r.line(REPORT_RULE);
        r.line(COLUMNS);
        r.line(REPORT_RULE);
        r.line(blank_line());
    });
    report.new_page();
    for (const Row& row : h.rows) report.entry(row.text);
    if (h.any_unposted) report.line(line_with(2, "* NOT YET POSTED"), 2);
    if (!h.kept) report.line(line_with(2, "NO BILLING HISTORY IS KEPT"), 2);
    std::ignore = report.finish();
}

class PatientHistory {
public:
    explicit PatientHistory(Session& session) : session_(session) {}

    void run() {
        for (;;) {
            show_chart_form(session_.term);
            AccountChoice choice = ask_account_chart(session_, 8, 28);
            if (choice.result == AccountChoice::leave) break;
            if (choice.result == AccountChoice::ended) return;
            if (choice.result == AccountChoice::again) continue;
            AccountHistory h;
            if (FileFailure f = HistoryBuilder(session_.dir(), h).build(choice.chart); f.failed())
                return end_run_on(session_, f);
            if (h.rows.empty()) {
                show_no_history(session_, choice.chart);
                continue;
            }
            Next next = browse(h);
            if (next == Next::ended) return;
            if (next == Next::leave) break;
        }
        session_.transfer(MENU);
    }

private:
    enum class Next { new_chart, leave, ended };

    Next browse(const AccountHistory& h) {
        Pages pages{.rows = h.rows.size(), .rows_per_page = ROWS_PER_PAGE, .page_line = 22, .f1_meaning = "NEW CHART"};
        PagesEnd end = page_through(
            session_.term, pages,
            [&](Form& form, std::size_t first, std::size_t end) { draw_page(form, h, first, end); },
            [&] {
                return run_report(session_, {.menu = MENU, .title = "PATIENT HISTORY"}, [&](PrintFile& printer) {
                           print_history(printer, h, mm_dd_yy(session_.today()));
                           return FileFailure{};
                       }) == ReportEnd::printed;
            });
        if (end == PagesEnd::esc) return Next::leave;
        if (end == PagesEnd::f1) return Next::new_chart;
        return Next::ended;
    }

    Session& session_;
};

void patient_history(Session& session) { PatientHistory(session).run(); }

}  // namespace

KRV_PROGRAM("KRV03015", patient_history, Use::looking);

}  // namespace krv
