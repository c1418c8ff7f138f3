// KRV01008: the procedure listing. The fee schedule of PROCEDUR.DAT in procedure-number order,
// one line each with both description lines, the fee and the funded fee, on LPT1. The reserved
// keys "00000" and "99999" are not procedures and are left out.
//
// The whole file is read before the first line is printed, so that a read error is reported
// without a half-printed listing. A procedure whose fee is damaged is listed by its number with
// a line saying that it could not be read, and the others are listed as usual.
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/record.h"
#include "runtime/failure.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV01000";
constexpr int PAGE_LIMIT = 45;
constexpr int HEADING_LINES = 7;
constexpr std::string_view FEE_MASK = "Z,ZZ9.99";

// The detail line of a procedure; nullopt when a fee is not digits.
std::optional<std::string> detail_line(std::string_view procedure) {
    std::optional<std::int64_t> fee = unsigned_field(procedure, PROC_FEE);
    std::optional<std::int64_t> funded = unsigned_field(procedure, PROC_FUNDED_FEE);
    if (!fee || !funded) return std::nullopt;
    std::string line = blank_line();
    place(line, 1, get(procedure, PROC_NUMBER));
    place(line, 9, get(procedure, PROC_DESC_1));
    place(line, 36, get(procedure, PROC_DESC_2));
    place(line, 62, edit(*fee, FEE_MASK));
    place(line, 71, edit(*funded, FEE_MASK));
    return line;
}

std::string unreadable_line(std::string_view number) {
    return line_with({{1, number}, {9, "THIS PROCEDURE COULD NOT BE READ: A FEE IS NOT DIGITS"}});
}

FileFailure read_detail_lines(const Dir& dir, std::vector<std::string>& lines) {
    IndexedFile procedures = procedure_file(dir);
    if (Status s = procedures.open(OpenMode::input); !s.ok()) return {procedures.name(), s};
    std::string record;
    for (;;) {
        Status s = procedures.read_next(record);
        if (s.at_end()) break;
        if (!s.ok()) return {procedures.name(), s};
        std::string_view number = get(record, PROC_NUMBER);
        if (is_reserved_procedure(number)) continue;
        std::optional<std::string> line = detail_line(record);
        lines.push_back(line ? std::move(*line) : unreadable_line(number));
    }
    std::ignore = procedures.close();
    return {};
}

// Every page but the first starts after a blank line and a page eject.
void print_heading(Report& report, const std::string& report_date) {
    if (report.page() > 0) report.line(blank_line());
    report.title(line_with(32, "PROCEDURE LISTING"));
    report.line(line_with({{1, "DATE: "}, {7, report_date}, {71, " PAGE: "}, {78, edit(report.page(), "ZZ9")}}));
    report.line(REPORT_RULE);
    std::string columns = line_with(1, "PROCEDURE");
    place(columns, 71, "  FUNDED  ");
    report.line(columns);
    report.line("NUMBER  DESCRIPTION LINE 1         DESCRIPTION LINE 2           FEE     FEE     ");
    report.line(REPORT_RULE);
    report.line(blank_line());
    report.set_line_count(HEADING_LINES);
}

void procedure_listing(Session& session) {
    Terminal& term = session.term;
    const std::string report_date = mm_dd_yy(session.today());
    ReportEnd end = run_report(session, {.menu = MENU, .title = "PROCEDURE LISTING"}, [&](PrintFile& printer) {
        term.clear();
        term.put(5, 28, "PRINTING PROCEDURE LISTING");
        term.put(9, 33, "DO NOT DISTURB", BLINK);
        term.refresh();
        std::vector<std::string> lines;
        if (FileFailure failure = read_detail_lines(session.dir(), lines); failure.failed()) return failure;
        Report report(printer, PAGE_LIMIT, [&](Report& r) { print_heading(r, report_date); });
        report.new_page();
        for (const std::string& line : lines) report.entry(line);
        std::ignore = report.finish();
        return FileFailure{};
    });
    if (end == ReportEnd::printed) session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV01008", procedure_listing, Use::looking);

}  // namespace krv
