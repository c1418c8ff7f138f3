// KRV03013: open insurance payments. The accounts whose insurance charges of the period
// (charges billed to an insurance company) exceed the insurance payments received, with the
// responsible party's primary carrier, the date of the oldest insurance charge not yet paid,
// the days since and the amount open; oldest first. Shown a page at a time and printed on LPT1
// with F4. It only reads.
//
// Insurance payments pay the insurance charges oldest first, so the oldest unpaid charge is the
// first one the payments do not cover in full.
#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "ar/statements.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "runtime/form.h"
#include "runtime/pager.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV03000";
constexpr std::string_view AMOUNT_MASK = "Z,ZZZ,ZZZ.99-";
constexpr int FIRST_ROW = 7;
constexpr int ROWS_PER_PAGE = 14;
constexpr int PRINT_LIMIT = 52;
constexpr std::string_view COLUMNS = "ACCOUNT NAME                 CARRIER                 OLDEST   DAYS          OPEN";

struct OpenAccount {
    std::string chart, oldest;  // oldest: YYMMDD of the oldest unpaid insurance charge
    std::int64_t open = 0;
    std::string text;  // the row, 80 characters
};

struct OpenList {
    std::vector<OpenAccount> accounts;
    std::int64_t total = 0;
};

// What is open of an account's insurance charges, and the oldest charge not paid in full;
// nullopt when nothing is open.
std::optional<OpenAccount> open_insurance(const statements::Statement& s) {
    std::int64_t paid = 0, charged = 0;
    for (const auto& line : s.lines) {
        if (!line.insurance) continue;
        if (line.type == '1') charged += line.amount;
        if (line.type == '2') paid += line.amount;
    }
    if (charged <= paid) return std::nullopt;
    OpenAccount a;
    a.chart = s.chart;
    a.open = charged - paid;
    std::int64_t left = paid;
    for (const auto& line : s.lines) {  // in date order, as the bill file holds them
        if (!line.insurance || line.type != '1') continue;
        if (left >= line.amount) {
            left -= line.amount;
            continue;
        }
        a.oldest = line.date;
        break;
    }
    return a;
}

// YYMMDD as a day; a year above this year's is of the century before. nullopt when not a date.
std::optional<std::chrono::sys_days> day_of(std::string_view yymmdd, int this_year) {
    auto value = decode_unsigned(yymmdd);
    if (!value || yymmdd.size() != 6) return std::nullopt;
    int yy = static_cast<int>(*value / 10000);
    int century = yy > this_year % 100 ? (this_year / 100 - 1) * 100 : this_year / 100 * 100;
    std::chrono::year_month_day d{std::chrono::year(century + yy),
                                  std::chrono::month(static_cast<unsigned>(*value / 100 % 100)),
                                  std::chrono::day(static_cast<unsigned>(*value % 100))};
    if (!d.ok()) return std::nullopt;
    return std::chrono::sys_days(d);
}

std::string days_text(std::string_view since, std::string_view today) {
    auto t = decode_unsigned(today.substr(0, 2));
    int this_year = 2000 + static_cast<int>(t.value_or(0));
    auto from = day_of(since, this_year);
    auto to = day_of(today, this_year);
    if (!from || !to) return "  ???";
    return edit((*to - *from).count(), "ZZZZ9");
}

// "LAST, FIRST" in 20 characters.
std::string list_name(std::string_view patient) {
    std::string name = std::string(last_name_part(patient)) + ", " + std::string(first_name_part(patient));
    name.resize(20, ' ');
    return name;
}

class OpenListBuilder {
public:
    OpenListBuilder(const Dir& dir, std::string today)
        : dir_(dir), today_(std::move(today)), lookups_(dir), companies_(company_file(dir)) {}

    FileFailure build(OpenList& list) {
        if (FileFailure f = lookups_.open(); f.failed()) return f;
        if (Status s = companies_.open(OpenMode::input); !s.ok()) return {companies_.name(), s};
        IndexedFile bills = bill_file(dir_);
        if (Status s = bills.open(OpenMode::input); !s.ok()) return {bills.name(), s};
        statements::BillReader reader(bills);
        statements::Statement s;
        while (reader.next(s)) {
            if (s.chart == "000000") continue;  // not an account
            std::optional<OpenAccount> a = open_insurance(s);
            if (!a) continue;
            if (FileFailure f = describe(*a); f.failed()) return f;
            list.total += a->open;
            list.accounts.push_back(std::move(*a));
        }
        if (reader.failure().failed()) return reader.failure();
        std::stable_sort(list.accounts.begin(), list.accounts.end(),
                         [](const OpenAccount& x, const OpenAccount& y) { return x.oldest < y.oldest; });
        return {};
    }

private:
    // Chart 1-6, name 9-28, carrier 30-51, oldest date 53-60, days 62-66, open amount 68-80.
    FileFailure describe(OpenAccount& a) {
        std::string patient, carrier;
        bool found = false;
        if (FileFailure f = lookups_.patient(a.chart, patient, found); f.failed()) return f;
        if (found) {
            if (FileFailure f = carrier_of(patient, carrier); f.failed()) return f;
        }
        a.text = line_with(1, a.chart);
        place(a.text, 9, found ? list_name(patient) : "NOT ON PATIENT FILE");
        place(a.text, 30, carrier.substr(0, 22));
        place(a.text, 53, mm_dd_yy(a.oldest));
        place(a.text, 62, days_text(a.oldest, today_));
        place(a.text, 68, edit(a.open, AMOUNT_MASK));
        return {};
    }

    // The primary carrier's name; company N is record N + 1 of INSCO.DAT.
    FileFailure carrier_of(std::string_view patient, std::string& carrier) {
        auto company = unsigned_field(patient, PAT_PRIMARY_COMPANY, true);
        if (!company || *company == 0) {
            carrier = "NO CARRIER";
            return {};
        }
        std::string record;
        Status s = companies_.read(static_cast<std::uint32_t>(*company + 1), record);
        if (s.invalid_key()) {
            carrier = "COMPANY " + std::string(get(patient, PAT_PRIMARY_COMPANY)) + " NOT ON FILE";
            return {};
        }
        if (!s.ok()) return {COMPANY_FILE, s};
        carrier = std::string(get(record, INS_NAME));
        return {};
    }

    Dir dir_;
    std::string today_;
    statements::Lookups lookups_;
    RelativeFile companies_;
};

// ---- screens and the report ----

Form& title_lines(Form& form) {
    return add_product_title(form.clear_first()).text(2, 28, " OPEN INSURANCE PAYMENTS ", REVERSE);
}

std::string total_line(const OpenList& list) {
    std::string line = line_with(1, "ACCOUNTS: " + std::to_string(list.accounts.size()));
    place(line, 53, "TOTAL OPEN:");
    place(line, 68, edit(list.total, AMOUNT_MASK));
    return line;
}

// The page of the rows [first, end) but for the page number and the legend (runtime/pager.h).
void draw_page(Form& form, const OpenList& list, std::size_t first, std::size_t end) {
    title_lines(form).text(4, 1, COLUMNS).text(5, 1, std::string(80, '='));
    if (list.accounts.empty()) form.text(FIRST_ROW + 2, 28, "NO OPEN INSURANCE PAYMENTS", HIGHLIGHT);
    for (std::size_t row = first; row < end; ++row)
        form.text(FIRST_ROW + static_cast<int>(row - first), 1, list.accounts[row].text);
    form.text(22, 1, total_line(list));
}

void print_list(PrintFile& printer, const OpenList& list, const std::string& date) {
    Report report(printer, PRINT_LIMIT, [&](Report& r) {
        r.title(centred_line(PRODUCT_TITLE));
        r.line(line_with(29, "OPEN INSURANCE PAYMENTS"));
        r.line(line_with({{1, "DATE: " + date}, {69, "PAGE: "}, {75, edit(r.page(), "ZZZ9")}}));
        r.line(REPORT_RULE);
        r.line(COLUMNS);
        r.line(REPORT_RULE);
        r.line(blank_line());
    });
    report.new_page();
    for (const OpenAccount& a : list.accounts) report.entry(a.text);
    report.line(total_line(list), 2);
    std::ignore = report.finish();
}

void open_insurance_payments(Session& session) {
    OpenList list;
    {
        Form form;
        title_lines(form).text(8, 30, "READING THE ACCOUNTS").text(10, 34, "DO NOT DISTURB", HIGHLIGHT_BLINK);
        form.show(session.term);
        session.term.refresh();
    }
    if (FileFailure f = OpenListBuilder(session.dir(), session.today()).build(list); f.failed())
        return end_run_on(session, f);
    Pages pages{.rows = list.accounts.size(), .rows_per_page = ROWS_PER_PAGE, .page_line = 23};
    PagesEnd end = page_through(
        session.term, pages, [&](Form& form, std::size_t first, std::size_t end) { draw_page(form, list, first, end); },
        [&] {
            return run_report(session, {.menu = MENU, .title = "OPEN INSURANCE PAYMENTS"}, [&](PrintFile& printer) {
                       print_list(printer, list, mm_dd_yy(session.today()));
                       return FileFailure{};
                   }) == ReportEnd::printed;
        });
    if (end == PagesEnd::stopped) return;
    session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV03013", open_insurance_payments, Use::looking);

}  // namespace krv
