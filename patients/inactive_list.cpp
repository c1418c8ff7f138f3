// KRV02002: the inactive patient list. The report "INACTIVE RECORDS" lists, in the order of the
// name index, every patient whose inactive code is the one asked for (or any code, when the
// operator asks for all), with the code, the chart and the name. Both patient files are only
// read.
//
// The printer is tested first, as for every report, so a printer that is not ready shows the
// printer error box rather than a file error.
#include <string>
#include <tuple>

#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "runtime/failure.h"
#include "runtime/form.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {
namespace {

constexpr std::string_view MENU = "KRV02000";
constexpr int PAGE_LIMIT = 55;
constexpr int HEADING_LINE_COUNT = 7;
constexpr long REFRESH_EVERY = 512;

// The code asked for (a space: every code); false on Esc.
bool code_requested(Terminal& term, char& code) {
    Form form;
    form.clear_first()
        .text(1, 33, "INACTIVE LIST")
        .text(5, 30, "CODE TO REPORT ON")
        .text(7, 30, "(ENTER to print all codes)");
    add_boxed_key_legend(form, 23, {{65, "ESC", "= EXIT"}});
    EntryField& entered = form.entry(5, 49, 1);
    if (form.show_and_accept(term) == KEY_ESC) return false;
    code = entered.text()[0];
    return true;
}

void show_progress_screen(Terminal& term) {
    term.clear();
    term.put(3, 29, "PROCESSING INACTIVE LIST");
    term.put(6, 33, "DO NOT DISTURB", HIGHLIGHT_BLINK);
    term.put(14, 26, "PROCESSING RECORD NUMBER");
    term.refresh();
}

void show_entries_read(Terminal& term, long count) {
    term.put(14, 51, edit(count, "ZZZZ9"));
    if (count % REFRESH_EVERY == 0) term.refresh();
}

void print_heading(Report& report, const std::string& today) {
    report.title(line_with(33, "INACTIVE RECORDS"));
    std::string date_line = blank_line();
    place(date_line, 1, "DATE:  ");
    place(date_line, 8, mm_dd_yy(today));
    place(date_line, 70, "PAGE: ");
    place(date_line, 76, edit(report.page(), "ZZZZ9"));
    report.line(date_line);
    const std::string rule(REPORT_WIDTH, '=');
    report.line(rule, 2);
    std::string columns = blank_line();
    place(columns, 1, "CODE");
    place(columns, 11, "CHART");
    place(columns, 21, "PATIENT NAME");
    report.line(columns);
    report.line(rule);
    report.line(blank_line());
    report.set_line_count(HEADING_LINE_COUNT);
}

// PAT-LAST-NAME up to its first run of three spaces, ", ", PAT-FIRST-NAME.
std::string report_name(std::string_view patient) {
    std::string_view last = get(patient, PAT_LAST_NAME);
    last = last.substr(0, last.find("   "));
    return std::string(last) + ", " + std::string(get(patient, PAT_FIRST_NAME));
}

std::string detail_line(std::string_view patient) {
    std::string line = blank_line();
    place(line, 3, get(patient, PAT_INACTIVE_CODE));
    std::string_view chart = get(patient, PAT_CHART);
    std::optional<std::int64_t> number = decode_unsigned(chart);
    place(line, 11, number ? edit(*number, "ZZZZZ9") : std::string(chart));
    place(line, 21, report_name(patient));
    return line;
}

class InactiveList {
public:
    InactiveList(Session& session, char code)
        : session_(session),
          term_(session.term),
          code_(code),
          names_(name_index(session.dir())),
          patients_(patient_file(session.dir())) {}

    // What ended the report: nothing (printed whole), a failure for the file-error or
    // damaged-record report, or a broken index (its message is on the screen). Whatever ends
    // it, a report that has printed its heading ends its page, so that the next report on
    // LPT1 is not read as part of it.
    FileFailure print(PrintFile& printer) {
        const std::string today = session_.today();
        if (Status s = names_.open(OpenMode::input); !s.ok()) return {NAME_INDEX_FILE, s};
        if (Status s = patients_.open(OpenMode::io); !s.ok()) return {PATIENT_FILE, s};
        Report report(printer, PAGE_LIMIT, [&](Report& r) { print_heading(r, today); });
        report.new_page();
        FileFailure failure = list(report);
        std::ignore = report.finish();
        return failure;
    }

    bool broken_index() const { return broken_index_; }

private:
    FileFailure list(Report& report) {
        long read = 0, printed = 0;
        std::string entry, patient;
        for (;;) {
            Status s = names_.read_next(entry);
            if (s.at_end()) break;
            if (!s.ok()) return {NAME_INDEX_FILE, s};
            show_entries_read(term_, ++read);
            std::optional<std::uint32_t> number = decode_record_number(get(entry, NAM_RECORD));
            if (!number) return FileFailure::damaged(NAME_INDEX_FILE, get(entry, NAM_KEY));
            s = patients_.read(*number, patient);
            if (s.invalid_key()) {
                bad_key(s);
                return {};
            }
            if (!s.ok()) return {PATIENT_FILE, s};
            const char inactive = get(patient, PAT_INACTIVE_CODE)[0];
            if (inactive == ' ' || (code_ != ' ' && code_ != inactive)) continue;
            report.entry(detail_line(patient));
            ++printed;
        }
        if (printed == 0) {
            std::string nil = blank_line();
            place(nil, 3, std::string(1, code_));
            place(nil, 21, "NIL REPORT");
            report.line(nil, 2);
        }
        return {};
    }

    // A name entry that points at no patient: the pages printed so far stay printed.
    void bad_key(Status s) {
        term_.clear();
        term_.put(1, 1, "BAD KEY ON PATIENT FILEFILE STATUS = ");
        term_.put(3, 1, s.text());
        term_.refresh();
        broken_index_ = true;
    }

    Session& session_;
    Terminal& term_;
    char code_;
    IndexedFile names_;
    RelativeFile patients_;
    bool broken_index_ = false;
};

void inactive_list(Session& session) {
    Terminal& term = session.term;
    char code = ' ';
    if (!code_requested(term, code)) {
        session.transfer(MENU);
        return;
    }
    show_progress_screen(term);
    InactiveList list(session, code);
    // A file that fails (the printer's too) is reported and the program goes back to the menu;
    // only a name entry without its patient ends the run.
    ReportEnd end = run_report(session, {.menu = MENU, .title = "INACTIVE LIST", .end_run_on_failure = false},
                               [&](PrintFile& printer) { return list.print(printer); });
    if (end == ReportEnd::left) return;
    if (list.broken_index())
        session.end_run(FATAL_END);
    else
        session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV02002", inactive_list, Use::looking);

}  // namespace krv
