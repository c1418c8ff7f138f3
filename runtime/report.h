#pragma once
// Printed reports: 80-character lines on LPT1, a page heading before the first entry and
// whenever a page is full, the closing blank line and page eject; and run_report, which takes a
// report from the printer test to the close and reports what failed.
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <tuple>

#include "runtime/failure.h"
#include "runtime/print_file.h"
#include "runtime/session.h"

namespace krv {

inline constexpr int REPORT_WIDTH = 80;

// An 80-character line of spaces, and text placed at a 1-based column (cut at column 80).
std::string blank_line();
void place(std::string& line, int column, std::string_view text);
// An 80-character line holding only text at column.
std::string line_with(int column, std::string_view text);
// An 80-character line holding each text at its column: line_with({{1, "DATE: "}, {7, date}}).
struct LinePiece {
    int column;
    std::string_view text;
};
std::string line_with(std::initializer_list<LinePiece> pieces);
// An 80-character line with text in its middle (the product title of a page heading).
std::string centred_line(std::string_view text);
// The line of 80 "=" above and below a page heading's column headings.
inline const std::string REPORT_RULE(REPORT_WIDTH, '=');

// The pages of one report. Every line written counts one on the page's line counter; the
// heading (a callback that writes the page's lines through title() and line()) runs before
// the first entry, and before any entry that finds more than the page limit of lines on the
// page. A heading may set the counter where its report wants it.
class Report {
public:
    using Heading = std::function<void(Report&)>;
    Report(PrintFile& printer, int page_limit, Heading heading)
        : printer_(printer), page_limit_(page_limit), heading_(std::move(heading)) {}

    // Before an entry of the body: a new page with its heading when none is started yet or
    // more than `limit` lines (the report's page limit unless given) stand on this one.
    void make_room() { make_room(page_limit_); }
    void make_room(int limit) {
        if (page_ == 0 || line_count_ > limit) new_page();
    }
    // An entry of one line: make_room(), then the line after advancing `advance` lines.
    void entry(std::string_view text, int advance = 1) {
        make_room();
        line(text, advance);
    }
    // A line written after advancing `advance` lines, or before advancing them.
    void line(std::string_view text, int advance = 1) {
        std::ignore = printer_.write_after(advance, text);
        ++line_count_;
    }
    void line_before(std::string_view text, int advance = 1) {
        std::ignore = printer_.write_before(advance, text);
        ++line_count_;
    }

    // A new page now: the heading runs with the counter at zero and the page number raised.
    void new_page();
    // For the heading: the page's first line; no page eject on the first page, a form feed
    // before it on later ones.
    void title(std::string_view text);
    // The same for a report whose lines are written before advancing: the first page's title
    // is written before advancing one line, later ones after a skip to a new page.
    void title_before(std::string_view text);

    int page() const { return page_; }
    int line_count() const { return line_count_; }
    void set_line_count(int count) { line_count_ = count; }
    PrintFile& printer() { return printer_; }

    // The closing blank line and page eject. Returns the first failed write of the printer
    // since it was opened ("00" when none failed).
    Status finish();

private:
    PrintFile& printer_;
    int page_limit_;
    Heading heading_;
    int page_ = 0;
    int line_count_ = 0;
};

// How run_report ended.
enum class ReportEnd {
    printed,  // the report is on LPT1 whole
    left,     // Esc in the printer error box: the transfer to the menu is made
    failed,   // a failure was reported
};
struct ReportRun {
    std::string_view menu;           // where Esc in the printer error box goes
    std::string_view title;          // the report's name, its job's title on the print queue
    bool end_run_on_failure = true;  // else the failure is only reported
};

// LPT1 of the session for the report named `title`, with the installation's print queue; Esc
// gives up a wait for the print service.
PrintFile session_printer(Session& session, std::string title);

// Waits for the printer (the error box until it is ready), opens LPT1, lets `print` write the
// report, and closes LPT1. A failure that `print` returns (a file it read, a damaged record),
// a failure to open or write LPT1, or to close it, gets its report (file error or damaged
// record) and, unless the run says otherwise, ends the run with FATAL_END.
ReportEnd run_report(Session& session, const ReportRun& run, const std::function<FileFailure(PrintFile&)>& print);

}  // namespace krv
