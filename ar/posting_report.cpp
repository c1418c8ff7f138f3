/*
 * Turns each transaction and the run's totals into fixed-width print lines. Room on the page is
 * asked for before a detail line or the totals section is written, and the page heading is printed
 * through a callback handed to the report object. The caller sends details in posting order, then
 * the totals, which end the report; a failed run ends it with a notice instead, or after the
 * totals when a later step fails.
 */
#include "ar/posting_report.h"

#include <algorithm>
#include <string_view>
#include <tuple>

#include "data/codec.h"
#include "data/edit.h"

namespace krv::posting {

namespace {

constexpr int DETAIL_LIMIT = 50;  // a detail line finding more lines on the page starts a new one
// Higher than the detail limit: with 51 lines on the page the totals still fit, where a detail
// line would start a new page.
constexpr int TOTALS_LIMIT = 53;
constexpr std::string_view COLUMNS_1 =
    "BILLED TO   PATIENT    TRAN    CK/PROC.   PROCEDURE       BILLED      BILLED TO ";
constexpr std::string_view COLUMNS_2 =
    "CHART        CHART     TYPE     NUMBER      DATE          AMOUNT      INS. CO.  ";
static_assert(COLUMNS_1.size() == 80 && COLUMNS_2.size() == 80);
constexpr std::string_view NO_FREE_SEQUENCE = "NOT POSTED - 100 OF THIS ACCOUNT, DATE AND TYPE ARE ON FILE";
constexpr std::string_view KEPT_FOR_LATER = " NOT POSTED, KEPT IN ARTRANS.DAT FOR A RUN AFTER THE NEXT CLOSE";
constexpr std::string_view RUN_FAILED = "*** THE POSTING RUN FAILED: NOTHING WAS POSTED ***";

// The line is built in place: the report writes a line for every transaction.
void detail_line(const Transaction& t, char* line) {
    // The buffer still holds the previous line, and the copies below fill only their own columns.
    // Offsets here count from 0, while those given to place() count from 1.
    std::fill(line, line + REPORT_WIDTH, ' ');
    edit_into(t.bill_chart_number, "ZZZZZ9", line);
    edit_into(t.patient_chart_number, "ZZZZZ9", line + 12);
    std::string_view type = t.type == '1' ? "CHG" : t.type == '2' ? "PMT" : "ADJ";
    type.copy(line + 24, type.size());
    t.number.copy(line + 33, std::min<std::size_t>(t.number.size(), 5));
    // Only the first zero goes: "01234" prints as " 1234", "00123" as " 0123".
    if (t.number[0] == '0') line[33] = ' ';  // printed as a number
    const std::string& d = t.date;           // YYMMDD printed as MMDDYY
    line[43] = d[2], line[44] = d[3], line[45] = d[4], line[46] = d[5], line[47] = d[0], line[48] = d[1];
    // A payment of 12.50 prints as "12.50-", since it lowers the balance; an adjustment keeps its
    // own sign.
    edit_into(t.type == '2' ? -t.amount : t.amount, "ZZ,ZZZ.99-", line + 56);
    if (t.billed_ins == 'Y') std::string_view("YES").copy(line + 75, 3);
}

}  // namespace

// The callback keeps `this`, so the object must stay where it was built.
PostingReport::PostingReport(Session& session, PrintFile& printer)
    : session_(session), report_(printer, DETAIL_LIMIT, [this](Report&) { heading(); }) {}

void PostingReport::detail(const Transaction& t) {
    report_.make_room();
    line_.resize(REPORT_WIDTH);
    detail_line(t, line_.data());
    report_.line(line_);
}

void PostingReport::not_posted(const Transaction& t) {
    detail(t);
    report_.line(line_with(13, NO_FREE_SEQUENCE));
}

void PostingReport::totals(const FileTotals& t, std::size_t not_posted) {
    report_.make_room(TOTALS_LIMIT);
    total_line(2, "POSTING TOTALS", nullptr);
    total_line(1, "DIRECT PATIENT CHARGES", &t.direct_charges);
    total_line(1, "DIRECT PATIENT PAYMENTS", &t.direct_payments);
    total_line(1, "INSURANCE COMPANY CHARGES", &t.ins_charges);
    total_line(1, "INSURANCE COMPANY PAYMENT", &t.ins_payments);
    total_line(1, "NET ADJUSTMENT AMOUNT", &t.adjustments);
    if (not_posted > 0)
        report_.line(line_with(1, edit(static_cast<std::int64_t>(not_posted), "ZZZ,ZZ9") + std::string(KEPT_FOR_LATER)),
                     2);
    // The result can be dropped because the caller asks failure() for print errors once the run is
    // committed.
    std::ignore = report_.finish();
}

void PostingReport::run_failed() {
    // On page 0 no heading is out yet, so there is no paper to disown.
    if (report_.page() == 0) return;
    report_.line(line_with(1, RUN_FAILED), 2);
    std::ignore = report_.finish();
}

void PostingReport::heading() {
    // Fetched for the first page only, so that every page shows the same date.
    if (report_.page() == 0) posting_date_ = mmddyy(session_.today());
    std::string title = blank_line();
    place(title, 24, POSTING_REPORT_TITLE);
    report_.title(title);
    std::string dates = blank_line();
    place(dates, 1, "POSTING DATE: ");
    place(dates, 15, posting_date_);
    place(dates, 70, "PAGE: ");
    place(dates, 76, edit(report_.page(), "ZZ9"));
    const std::string blank = blank_line();
    for (std::string_view line : {std::string_view(dates), std::string_view(REPORT_RULE), COLUMNS_1, COLUMNS_2,
                                  std::string_view(REPORT_RULE), std::string_view(blank)})
        report_.line(line);
}

void PostingReport::total_line(int advance, std::string_view label, const std::int64_t* total) {
    std::string line = blank_line();
    place(line, 38, label);
    // A null total leaves the amount blank, while a total of zero prints ".00".
    if (total) place(line, 65, edit(*total, "ZZZ,ZZZ.99-"));
    report_.line(line, advance);
}

}  // namespace krv::posting
