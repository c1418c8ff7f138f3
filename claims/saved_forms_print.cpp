// KRV01013: prints the claim forms saved in BILLINS.DAT on the insurance forms in the printer,
// then, on plain paper, the "INSURANCE FORMS PRINTED" billing report of FORMPRNT.DAT. Each file
// is emptied down to its header record only once what it held is on the printer whole: a file
// that cannot be read, or a printer that fails, leaves both files as they were. A file that is
// missing is reported and made again, holding its header.
//
// Between the printing and the emptying, a note beside the file (".BILLINS.DAT.printed") names
// what was printed: the file (its identity: its device and inode, or its table's on a database),
// the number of records after the header and their digest. A run stopped there leaves the
// note, and the next run asks before printing those records a second time (claim forms would be
// mailed twice); records saved after them are printed as usual. The emptied file is a new file, so a note that outlived its emptying names
// nothing found again and is dropped.

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "runtime/form.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"
#include "runtime/settings.h"
#include "runtime/utility.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV01000";
constexpr int FORM_RECORDS = 57;
constexpr int REPORT_PAGE_LIMIT = 55;

struct Pattern {
    int feeds_after;
    std::string line;
};

// The alignment pattern: an X or a 9 wherever the form prints a box or a figure.
std::vector<Pattern> alignment_pattern() {
    const std::string carrier(40, 'X');
    const std::string service = line_with(
        {{15, "XX"}, {19, "XXXX"}, {24, std::string(25, 'X')}, {51, "999999"}, {58, "99999"}, {65, "999999"}});
    return {
        {1, line_with({{41, carrier}})},
        {1, line_with({{1, "X"}, {41, carrier}})},
        {2, line_with({{1, "X"}, {41, carrier}})},
        {1, line_with({{28, "X"}, {34, "X"}})},
        {29, line_with({{1, std::string(25, 'X')},
                        {28, "X"},
                        {34, "X"},
                        {44, "X"},
                        {46, "X"},
                        {49, "XX  XX  XX"},
                        {61, std::string(20, 'X')}})},
        {1, service},
        {1, service},
        {1, service},
        {19, service},
        {0, line_with({{64, "999999"}})},
    };
}

void print_alignment_pattern(PrintFile& printer) {
    for (const Pattern& p : alignment_pattern()) std::ignore = printer.write_before(p.feeds_after, p.line);
    std::ignore = printer.write_after(1, "");
    std::ignore = printer.eject();
}

// Every record after the header; a missing or damaged file gives its failure.
FileFailure read_saved(SequentialFile file, std::vector<std::string>& records, bool& had_header) {
    records.clear();
    had_header = false;
    Status status = file.open(OpenMode::input);
    if (!status.ok()) return FileFailure(file.name(), status);
    std::string record;
    status = file.read_next(record);
    had_header = status.ok();
    while (status.ok()) {
        status = file.read_next(record);
        if (status.ok()) records.push_back(record);
    }
    if (!status.at_end()) return FileFailure(file.name(), status);
    std::ignore = file.close();
    return {};
}

// A claim work file that does not exist holds nothing to print: its failure is reported and
// the run goes on, so that the file is made again with its header once the run has printed.
FileFailure carry_on_when_missing(Session& session, FileFailure failure) {
    if (!failure.failed() || !(failure.status == status::missing_file)) return failure;
    report_failure(session, failure);
    return {};
}

// The file holding only its header record.
FileFailure empty_to_header(SequentialFile file) {
    Status status = file.open(OpenMode::output);
    if (status.ok()) status = file.write(claim_work_header());
    if (status.ok()) {
        status = file.close();
    } else {
        file.discard();
    }
    return status.ok() ? FileFailure{} : FileFailure(file.name(), status);
}

// ---- the note of what was printed ----

std::filesystem::path note_of(const SequentialFile& file) {
    return file.path().parent_path() / ("." + file.name() + ".printed");
}

std::uint64_t digest_of(const std::vector<std::string>& records, std::size_t count) {
    std::uint64_t d = DIGEST_START;
    for (std::size_t i = 0; i < count; ++i) d = digest(records[i], d);
    return d;
}

std::string note_text(const std::string& identity, std::size_t count, std::uint64_t d) {
    return identity + " " + std::to_string(count) + " " + std::to_string(d) + "\n";
}

// How many of the leading records the note says were printed: 0 without a note that names this
// very file and those records.
std::size_t printed_already(const SequentialFile& file, const std::vector<std::string>& records) {
    std::string text;
    if (read_own_file(note_of(file), text, 256) != 0) return 0;
    std::istringstream in(text);
    std::string identity;
    unsigned long long count = 0, d = 0;
    if (!(in >> identity >> count >> d) || count == 0 || count > records.size()) return 0;
    if (file_identity(file.path()) != identity || digest_of(records, count) != d) return 0;
    return static_cast<std::size_t>(count);
}

// The note made durable before the file is emptied.
FileFailure note_printed(const SequentialFile& file, const std::vector<std::string>& records) {
    const std::filesystem::path note = note_of(file), work = note.string() + ".new";
    const std::string text = note_text(file_identity(file.path()), records.size(), digest_of(records, records.size()));
    if (!write_work_file(work, text) || !rename_file(work, note) || !sync_to_disk(file.path().parent_path()))
        return FileFailure(note.filename().string(), status_from_errno(errno));
    return {};
}

// The records to print: all of them, or when a stopped run printed the leading ones already and
// the operator does not want them again, only those after. False when the operator leaves.
bool leave_out_printed(Session& session, const SequentialFile& file, std::vector<std::string>& records,
                       std::string_view what, std::string_view again) {
    const std::size_t printed = printed_already(file, records);
    if (printed == 0) return true;
    Terminal& term = session.term;
    term.clear();
    term.put(1, 30, "PRINT INSURANCE FORMS", HIGHLIGHT);
    const std::string said = std::string(what) + " WERE PRINTED ALREADY";
    term.put(5, 41 - static_cast<int>(said.size()) / 2, said);
    term.put(7, 21, "THE RUN THAT PRINTED THEM DID NOT FINISH");
    const std::string asked = std::string(again) + " (Y/N)?";
    term.put(9, 40 - static_cast<int>(asked.size()) / 2, asked);
    YesNo answer = ask_yes_no(term, 9, 42 + static_cast<int>(asked.size()) / 2, {.ask_again = true});
    if (answer.reply == YesNo::esc) {
        session.transfer(MENU);
        return false;
    }
    if (answer.reply == YesNo::no) records.erase(records.begin(), records.begin() + static_cast<long>(printed));
    return true;
}

// Records 1 to 56 of each form one per line, record 57 followed by a page eject; a group cut
// short by the end of the file stops where it ends.
void print_forms(PrintFile& printer, const std::vector<std::string>& records) {
    for (std::size_t i = 0; i < records.size(); ++i) {
        bool last_of_form = (i + 1) % FORM_RECORDS == 0;
        std::ignore = printer.write_before(last_of_form ? 0 : 1, records[i]);
        if (last_of_form) std::ignore = printer.eject();
    }
}

void print_billing_report(PrintFile& printer, const std::vector<std::string>& entries, bool with_heading,
                          std::string_view today) {
    Report report(printer, REPORT_PAGE_LIMIT, [&](Report& r) {
        r.title(line_with(26, "   INSURANCE FORMS PRINTED    "));
        r.line(line_with(
            {{1, "DATE:  "}, {8, mm_dd_yy(today)}, {70, "PAGE: "}, {78, zero_suppressed(r.page(), Shape{3})}}));
        r.line(REPORT_RULE);
        r.line(line_with({{1, "CHART     "}, {11, "NAME"}, {39, "INSURANCE CARRIER"}, {72, "BILL AMT."}}));
        r.line(blank_line());
        r.line(REPORT_RULE);
        r.line(blank_line());
        r.set_line_count(7);
    });
    if (with_heading) report.new_page();
    for (const std::string& entry : entries) report.entry(entry);
    if (entries.empty()) report.line("NO INSURANCE COMPANY ACTUAL BILLINGS");
    std::ignore = report.finish();
}

// Writes with `print` to a freshly opened LPT1 and closes it: the printer's failure, if any.
template <typename Print>
FileFailure on_printer(Session& session, std::string title, Print print) {
    PrintFile printer = session_printer(session, std::move(title));
    Status status = printer.open();
    if (status.ok()) {
        print(printer);
        status = printer.first_failure();
        Status closed = printer.close();
        if (status.ok()) status = closed;
    }
    return status.ok() ? FileFailure{} : FileFailure(printer.name(), status);
}

void show_screen(Terminal& term, std::string_view printing) {
    term.clear();
    term.put(1, 30, "PRINT INSURANCE FORMS", HIGHLIGHT);
    if (printing.empty()) return;
    term.put(5, 29, "PRINTING");
    term.put(5, 38, printing);
    term.put(8, 33, "DO NOT DISTURB", BLINK);
    term.refresh();
}

// The printer test and the alignment question, with the pattern printed for each "Y". False
// when the operator leaves (the transfer is then made).
bool forms_aligned(Session& session) {
    Terminal& term = session.term;
    for (;;) {
        if (!wait_for_printer(session, MENU)) return false;
        for (;;) {
            show_screen(term, "");
            term.put(5, 31, "ALIGN FORMS (Y/N)?");
            term.put(24, 70, "ESC-EXIT");
            YesNo answer = ask_yes_no(term, 5, 50);
            if (answer.reply == YesNo::esc) {
                session.transfer(MENU);
                return false;
            }
            if (answer.reply == YesNo::no) return true;
            if (answer.reply != YesNo::yes) break;  // the printer test again
            if (FileFailure f = on_printer(session, "ALIGNMENT PATTERN", print_alignment_pattern); f.failed()) {
                end_run_on(session, f);
                return false;
            }
        }
    }
}

// Empties a work file whose records are on the printer, through the note of what was printed.
FileFailure empty_printed(SequentialFile file, const std::vector<std::string>& printed) {
    const std::filesystem::path note = note_of(file);
    FileFailure failure = printed.empty() ? FileFailure{} : note_printed(file, printed);
    if (!failure.failed()) failure = empty_to_header(std::move(file));
    // A note left behind names a file that is no more: the next run drops it.
    if (!failure.failed()) delete_file(note);
    return failure;
}

void saved_forms_print(Session& session) {
    Terminal& term = session.term;
    if (!forms_aligned(session)) return;
    const std::string today = session.today();

    show_screen(term, "INSURANCE FORMS");
    std::vector<std::string> forms, entries;
    bool forms_header = false, entries_header = false;
    FileFailure failure = carry_on_when_missing(session,
                                                read_saved(save_report_file(session.dir()), forms, forms_header));
    if (failure.failed()) return end_run_on(session, failure);
    std::vector<std::string> read = forms;
    if (!leave_out_printed(session, save_report_file(session.dir()), forms, "THE SAVED FORMS", "PRINT THEM AGAIN"))
        return;
    show_screen(term, "INSURANCE FORMS");
    failure = on_printer(session, "INSURANCE FORMS", [&](PrintFile& p) { print_forms(p, forms); });
    if (!failure.failed()) failure = empty_printed(save_report_file(session.dir()), read);
    if (failure.failed()) return end_run_on(session, failure);

    show_screen(term, "");
    term.put(8, 27, "PRESS ANY KEY WHEN READY");
    press_any_key(term, 5, 22, "LOAD PLAIN PAPER FOR BILLING REPORT", 8, 52);

    show_screen(term, " BILLING REPORT");
    failure = carry_on_when_missing(session, read_saved(save_print_file(session.dir()), entries, entries_header));
    if (failure.failed()) return end_run_on(session, failure);
    read = entries;
    if (!leave_out_printed(session, save_print_file(session.dir()), entries, "THE BILLING REPORT LINES",
                           "PRINT THEM AGAIN"))
        return;
    show_screen(term, " BILLING REPORT");
    // A report of nothing but lines printed before is not printed again.
    if (!(entries.empty() && !read.empty()))
        failure = on_printer(session, "BILLING REPORT",
                             [&](PrintFile& p) { print_billing_report(p, entries, entries_header, today); });
    if (!failure.failed()) failure = empty_printed(save_print_file(session.dir()), read);
    if (failure.failed()) return end_run_on(session, failure);
    session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV01013", saved_forms_print, Use::alone);

}  // namespace krv
