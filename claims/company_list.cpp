// KRV01007: the insurance company master list. Every company of INSCO.DAT in the order of its
// name, two lines each, on LPT1. The companies are sorted through the run-time's sort, each
// sort record carrying its company number in positions 132-137.
//
// Every company is read and sorted before LPT1 is written, so a missing company record ends the
// run without a half-printed list.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/record.h"
#include "runtime/failure.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"
#include "runtime/sort.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV01000";
constexpr std::uint32_t HEADER_RECORD = 1;
constexpr int PAGE_LIMIT = 54;
constexpr Field SORT_COMPANY_NUMBER{132, 6};

// The companies of records 2 .. last + 1 released to the sort; a failed read gives its status.
struct SortInput {
    Status status;
    bool damaged_header = false;
};

SortInput release_companies(const Dir& dir, Sort& sort) {
    RelativeFile companies = company_file(dir);
    SortInput in;
    std::string record;
    if (in.status = companies.open(OpenMode::input); !in.status.ok()) return in;
    if (in.status = companies.read(HEADER_RECORD, record); !in.status.ok()) return in;
    std::optional<std::int64_t> last = unsigned_field(record, INS_LAST_NUMBER);
    if (!last) {
        in.damaged_header = true;
        return in;
    }
    for (std::int64_t company = 1; company <= *last; ++company) {
        in.status = companies.read(static_cast<std::uint32_t>(company + 1), record);
        if (!in.status.ok()) return in;
        put_unsigned(record, SORT_COMPANY_NUMBER, company);
        std::ignore = sort.release(record);
    }
    in.status = companies.close();
    return in;
}

void print_heading(Report& report, const std::string& report_date) {
    report.title(line_with(26, "INSURANCE COMPANY MASTER LIST "));
    report.line(line_with({{1, "   DATE:  "}, {11, report_date}, {68, "PAGE: "}, {74, edit(report.page(), "Z9")}}));
    report.line(REPORT_RULE);
    report.line("COMPANY   COMPANY NAME                      ADDRESS LINE 1");
    report.line("NUMBER    ADDRESS LINE 2                    CITY/STATE/ZIP");
    report.line(REPORT_RULE);
    report.line(blank_line());
}

// The company's two lines after a blank one. The number keeps its last four digits: the
// thousands digit and its comma only when not zero, three digits always.
void print_company(Report& report, std::string_view company) {
    report.make_room();
    report.line(blank_line());
    std::string first = blank_line();
    place(first, 1, edit(unsigned_field(company, SORT_COMPANY_NUMBER).value_or(0), "Z,999"));
    place(first, 11, get(company, INS_NAME));
    place(first, 46, get(company, INS_ADDRESS_1));
    report.line(first);
    std::string second = blank_line();
    place(second, 11, get(company, INS_ADDRESS_2));
    place(second, 46, get(company, INS_CITY));
    place(second, 67, get(company, INS_STATE));
    place(second, 71, get(company, INS_ZIP));
    if (get(company, INS_ZIP_EXT) != "0000") {
        place(second, 76, "-");
        place(second, 77, get(company, INS_ZIP_EXT));
    }
    report.line(second);
}

void print_list(PrintFile& printer, Sort& sort, const std::string& report_date) {
    Report report(printer, PAGE_LIMIT, [&](Report& r) { print_heading(r, report_date); });
    report.new_page();
    std::string company;
    while (sort.return_next(company).ok()) print_company(report, company);
    std::ignore = report.finish();
}

void show_file_error(Session& session, Status status) {
    session.term.clear();
    session.term.put(10, 1, "ERROR IN RELATIVE FILE - STATUS = " + status.text());
    session.pause(3);
    session.end_run(FATAL_END);
}

void company_list(Session& session) {
    if (!wait_for_printer(session, MENU)) return;
    Terminal& term = session.term;
    term.clear();
    term.put(10, 35, "S O R T I N G");
    term.refresh();
    Sort sort(COMPANY_LENGTH, {{INS_NAME.position, INS_NAME.length}});
    SortInput in = release_companies(session.dir(), sort);
    if (in.damaged_header) {
        end_run_on(session, FileFailure::damaged(COMPANY_FILE, encode_record_number(HEADER_RECORD)));
        return;
    }
    if (!in.status.ok()) {
        show_file_error(session, in.status);
        return;
    }
    sort.sort();

    const std::string report_date = mm_dd_yy(session.today());
    ReportEnd end = run_report(session, {.menu = MENU, .title = "INSURANCE COMPANY MASTER LIST"},
                               [&](PrintFile& printer) {
                                   term.clear();
                                   term.put(10, 22, "PRINTING INSURANCE COMPANY MASTER LIST");
                                   term.refresh();
                                   print_list(printer, sort, report_date);
                                   return FileFailure{};
                               });
    if (end == ReportEnd::printed) session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV01007", company_list, Use::looking);

}  // namespace krv
