// KRV03002: the aging report. One line per account with the charges posted since the last
// close, the three aged parts of the brought-forward balance after the period's payments have
// been applied to them oldest first, and the resulting balance; then the total line. The bill
// file is only read.
//
// The whole pass is made before the first line is printed, so that a damaged record or a read
// error is reported without a half-printed report carrying wrong figures.
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "ar/aging.h"
#include "ar/billing_screens.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/form.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr int TOTAL_DIGITS = 9;  // report totals: 7 integer digits, 2 decimals
constexpr int HEADING_LIMIT = 52;
constexpr std::string_view AMOUNT_MASK = "Z,ZZZ,ZZZ.99-";
constexpr std::string_view MENU = "KRV03000";

struct AccountLine {
    std::string chart;
    Aged amounts;
};

// What the pass over the bill file found.
struct AgingPass {
    enum class End { complete, read_error, damaged };
    End end = End::complete;
    Status status;    // read_error
    std::string key;  // damaged: the key of the record
    std::vector<AccountLine> lines;
    Aged totals;
};

void add_to_totals(Aged& totals, const Aged& a) {
    auto add = [](std::int64_t& total, std::int64_t v) { total = truncate_digits(total + v, TOTAL_DIGITS); };
    add(totals.charges, a.charges);
    add(totals.over_30, a.over_30);
    add(totals.over_60, a.over_60);
    add(totals.over_90, a.over_90);
    add(totals.balance, a.balance);
}

// Opens the account of a header with its aged parts; false when one of them is damaged.
bool start_account(std::string_view header, Account& a) {
    DecodedAccountHeader read = decode_account_header(header);
    if (!read.aged_parts_whole()) return false;
    a = Account{};
    a.chart = std::string(get(header, BILL_CHART_NO));
    a.over_30 = working(*read.over_30);
    a.over_60 = working(*read.over_60);
    a.over_90 = working(*read.over_90);
    return true;
}

// One pass over the bill file. An account that is not header, transactions, trailer (a record
// without its account open, or an account that never ends) is reported as damaged: printing it
// would put its figures into another account's line, or leave it out of the totals. The key
// reported is the record's, or for an account without its trailer the account header's.
class AgingPassReader {
public:
    explicit AgingPassReader(IndexedFile& bills) : bills_(bills) {}

    AgingPass run() {
        std::string record;
        for (;;) {
            Status s = bills_.read_next(record);
            if (s.at_end()) {
                if (!account_.chart.empty()) damaged(open_header_key());
                return pass_;
            }
            if (!s.ok()) {
                pass_.end = AgingPass::End::read_error;
                pass_.status = s;
                return pass_;
            }
            if (!take(record)) return pass_;
        }
    }

private:
    bool take(std::string_view record) {
        std::string_view chart = get(record, BILL_CHART_NO);
        char type = get(record, BILL_TYPE)[0];
        if (type == '0') {
            if (!account_.chart.empty()) return damaged(open_header_key());
            return start_account(record, account_) || damaged(get(record, BILL_KEY));
        }
        if (chart == "999999") {
            // the file trailer carries no account
            return account_.chart.empty() || damaged(open_header_key());
        }
        if (chart != account_.chart) return damaged(get(record, BILL_KEY));
        if (type == '9') {
            AccountLine line{account_.chart, finish_account(account_)};
            add_to_totals(pass_.totals, line.amounts);
            pass_.lines.push_back(std::move(line));
            account_.chart.clear();
            return true;
        }
        std::optional<TransactionFields> posted = decode_bill_transaction(record);
        if (!posted || (type != '1' && type != '2' && type != '3')) return damaged(get(record, BILL_KEY));
        if (type == '2')
            account_.payments = working(account_.payments + posted->amount);
        else
            account_.charges = working(account_.charges + posted->amount);
        return true;
    }

    std::string open_header_key() const { return account_header_key(account_.chart); }

    bool damaged(std::string_view key) {
        pass_.end = AgingPass::End::damaged;
        pass_.key = std::string(key);
        return false;
    }

    IndexedFile& bills_;
    Account account_;
    AgingPass pass_;
};

// ---- the report ----

std::string amounts_line(std::string_view first_column, const Aged& a) {
    std::string line = blank_line();
    place(line, 1, first_column);
    place(line, 9, edit(a.charges, AMOUNT_MASK));
    place(line, 24, edit(a.over_30, AMOUNT_MASK));
    place(line, 39, edit(a.over_60, AMOUNT_MASK));
    place(line, 54, edit(a.over_90, AMOUNT_MASK));
    place(line, 68, edit(a.balance, AMOUNT_MASK));
    return line;
}

void print_heading(Report& report, const std::string& report_date) {
    report.title(centred_line(PRODUCT_TITLE));
    report.line(line_with(24, "ACCOUNTS RECEIVABLE - AGING REPORT"));
    report.line(line_with({{1, "DATE: "}, {7, report_date}, {69, "PAGE: "}, {75, edit(report.page(), "ZZZ9")}}));
    report.line(REPORT_RULE);
    report.line("BILLING       CURRENT         OVER 30         OVER 60         OVER 90    ACCOUNT");
    report.line(" CHART        CHARGES            DAYS            DAYS            DAYS    BALANCE");
    report.line(REPORT_RULE);
    report.line(blank_line());
}

void print_report(PrintFile& printer, const AgingPass& pass, const std::string& report_date) {
    Report report(printer, HEADING_LIMIT, [&](Report& r) { print_heading(r, report_date); });
    for (const AccountLine& account : pass.lines) report.entry(amounts_line(account.chart, account.amounts));
    report.line(amounts_line(" TOTAL", pass.totals), 2);
    std::ignore = report.finish();
}

// The whole pass over the bill file first, then the report. A failure to read the file, or a
// damaged account, prints nothing.
FileFailure read_and_print(Session& session, PrintFile& printer, const std::string& report_date) {
    IndexedFile bills = bill_file(session.dir());
    if (Status s = bills.open(OpenMode::input); !s.ok()) return {bills.name(), s};
    AgingPass pass = AgingPassReader(bills).run();
    std::ignore = bills.close();
    if (pass.end == AgingPass::End::read_error) return {BILL_FILE, pass.status};
    if (pass.end == AgingPass::End::damaged) return FileFailure::damaged(BILL_FILE, pass.key);
    print_report(printer, pass, report_date);
    return {};
}

// ---- screens ----

constexpr ReportScreens SCREENS{" AGING REPORT  ", 34};

void aging_report(Session& session) {
    if (!report_start_screen(session.term, SCREENS, 28, "PRESS ANY KEY TO CONTINUE")) {
        session.transfer(MENU);
        return;
    }
    report_printing_screen(session.term, SCREENS, 30, "PRINTING AGING REPORT");
    const std::string report_date = mm_dd_yy(session.today());
    ReportEnd end = run_report(session, {.menu = MENU, .title = "AGING REPORT"}, [&](PrintFile& printer) {
        session.term.clear();
        return read_and_print(session, printer, report_date);
    });
    if (end == ReportEnd::printed) session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV03002", aging_report, Use::looking);

}  // namespace krv
