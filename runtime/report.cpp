/*
 * Lays out fixed-width print lines and takes a report from printer test to close. The line
 * builders start from spaces and go through place(), so they share one cutting rule. Report drops
 * the status of each write and relies on the printer remembering its first failure, which finish()
 * and run_report read later. run_report ends with one failure at most, whichever step it came
 * from.
 */
#include "runtime/report.h"

#include <algorithm>
#include <tuple>

#include "runtime/screens.h"
#include "runtime/settings.h"

namespace krv {

std::string blank_line() { return std::string(REPORT_WIDTH, ' '); }

void place(std::string& line, int column, std::string_view text) {
    if (column < 1 || column > REPORT_WIDTH) return;
    std::size_t at = static_cast<std::size_t>(column - 1);
    // Cuts at the right edge: "ABC" at column 79 gives at = 78 and n = 2, so only "AB" lands.
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(REPORT_WIDTH) - at);
    if (line.size() < static_cast<std::size_t>(REPORT_WIDTH)) line.resize(REPORT_WIDTH, ' ');
    line.replace(at, n, text.substr(0, n));
}

std::string line_with(int column, std::string_view text) {
    std::string line = blank_line();
    place(line, column, text);
    return line;
}

std::string line_with(std::initializer_list<LinePiece> pieces) {
    std::string line = blank_line();
    for (const LinePiece& piece : pieces) place(line, piece.column, piece.text);
    return line;
}

std::string centred_line(std::string_view text) {
    // Eight characters give 72 / 2 + 1 = column 37; with nine, 71 / 2 rounds down to 35, and
    // column 36 leaves the odd space on the right.
    return line_with((REPORT_WIDTH - static_cast<int>(text.size())) / 2 + 1, text);
}

void Report::new_page() {
    // Zeroed before the heading runs, so that the heading's own lines count and a set_line_count()
    // in it holds. The page number rises only in title() or title_before(): a heading that calls
    // neither leaves it at 0, and make_room() then starts a page for each entry.
    line_count_ = 0;
    heading_(*this);
}

void Report::title(std::string_view text) {
    if (page_ == 0)
        std::ignore = printer_.write_after(1, text);
    else
        std::ignore = printer_.write_after_page(text);
    ++page_;
    ++line_count_;
}

void Report::title_before(std::string_view text) {
    if (page_ > 0) std::ignore = printer_.eject();
    std::ignore = printer_.write_before(1, text);
    ++page_;
    ++line_count_;
}

Status Report::finish() {
    std::ignore = printer_.write_after(1, blank_line());
    std::ignore = printer_.eject();
    return printer_.first_failure();
}

PrintFile session_printer(Session& session, std::string title) {
    return PrintFile(session.printer(),
                     PrintJob{print_queue_settings(session.dir()), std::move(title), session.term.program(),
                              [&session] { return session.term.escape_pressed(); }});
}

ReportEnd run_report(Session& session, const ReportRun& run, const std::function<FileFailure(PrintFile&)>& print) {
    if (!wait_for_printer(session, run.menu)) return ReportEnd::left;
    PrintFile printer = session_printer(session, std::string(run.title));
    FileFailure failure;
    if (Status s = printer.open(); s.hard_error()) {
        failure = {printer.name(), s};
    } else {
        failure = print(printer);
        // Taken before the close, so that a failed write is reported ahead of a failed close; a
        // failure the callback returned goes before both.
        Status written = printer.first_failure();
        Status closed = printer.close();
        if (!failure.failed() && !written.ok()) failure = {printer.name(), written};
        if (!failure.failed() && closed.hard_error()) failure = {printer.name(), closed};
    }
    if (!failure.failed()) return ReportEnd::printed;
    if (run.end_run_on_failure)
        end_run_on(session, failure);
    else
        report_failure(session, failure);
    return ReportEnd::failed;
}

}  // namespace krv
