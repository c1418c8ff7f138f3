/*
 * Draws the shared screens and questions straight on the terminal or into a Form, and holds the
 * two flows that decide where a run goes next. wait_for_printer loops between the printer test and
 * the error box until the printer is ready or Esc asks for the menu. report_failure picks the
 * screen that fits a failure, and end_run_on adds the log entry and the end of the run. Neither
 * flow stops the running program: they only set what the session does once that program returns.
 */
#include "runtime/screens.h"

#include <cctype>
#include <string>

#include "runtime/form.h"
#include "runtime/log.h"
#include "runtime/print_file.h"
#include "runtime/settings.h"

namespace krv {

namespace {

constexpr Attr BOX_FRAME{true, false, false, Scheme::printer_error};
constexpr Attr BOX_TEXT{false, false, false, Scheme::printer_error};
constexpr Attr LOADING_SCREEN{false, false, false, Scheme::loading};
constexpr Attr LOADING_TEXT{false, false, true, Scheme::loading};
constexpr Attr MESSAGE{false, false, false, Scheme::message};
constexpr Attr MESSAGE_HIGHLIGHT{true, false, false, Scheme::message};

// The frame characters take several bytes each in UTF-8, so a line of them is joined from whole
// pieces instead of a repeated char. A count of zero or less gives an empty string.
std::string repeated(std::string_view piece, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += piece;
    return out;
}

// why: what the printer test found, on the box's free line (cut to the box's width).
void draw_printer_error_box(Terminal& term, std::string_view why) {
    clear_area(term, 6, 12, 15, 68, BOX_TEXT);
    draw_frame(term, 5, 11, 16, 69, BOX_FRAME);
    term.put(6, 32, "PRINTER  ERROR", BOX_FRAME);
    draw_divider(term, 7, 11, 69, BOX_FRAME);
    term.put(9, 14, "Your printer is turned off, off-line, or out of", BOX_TEXT);
    term.put(10, 14, "paper. Printer must be available before continuing.", BOX_TEXT);
    if (!why.empty()) {
        // The text has columns 14 to 67, which is 54 characters. A reason of 60 keeps its first 51
        // and ends in "...", while one that fits gets a full stop; at exactly 54 the stop lands in
        // column 68, the last one inside the frame. The emptiness test above must stay, since
        // line[0] is changed next.
        std::string line(why.substr(0, 54));
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
        if (why.size() > line.size()) line.replace(51, 3, "...");
        term.put(12, 14, line + (why.size() > line.size() ? "" : "."), BOX_TEXT);
    }
    draw_divider(term, 13, 11, 69, BOX_FRAME);
    term.put(14, 14, "Ready printer, then press any key to continue. Press", BOX_FRAME);
    term.put(15, 14, "[Esc] to exit program.", BOX_FRAME);
}

// What a status means, for the file-error report.
std::string_view status_meaning(Status status) {
    struct Meaning {
        Status status;
        std::string_view text;
    };
    static constexpr Meaning meanings[] = {
        {status::io_error, "INPUT/OUTPUT ERROR"},
        {status::disk_full, "DISK FULL"},
        {status::missing_file, "FILE NOT FOUND"},
        {status::permission, "PERMISSION DENIED"},
        {status::wrong_length, "WRONG RECORD LENGTH"},
        {status::already_open, "FILE ALREADY OPEN"},
        {status::not_open, "FILE NOT OPEN"},
        {status::bad_record_length, "WRONG RECORD LENGTH"},
        {status::read_past_end, "READ PAST END"},
        {status::read_not_allowed, "READ NOT ALLOWED"},
        {status::write_not_allowed, "WRITE NOT ALLOWED"},
        {status::rewrite_not_allowed, "REWRITE NOT ALLOWED"},
        {status::damaged, "DAMAGED FILE"},
        {status::duplicate, "DUPLICATE KEY"},
        {status::not_found, "RECORD NOT FOUND"},
        {status::out_of_range, "RECORD NUMBER OUT OF RANGE"},
        {status::end_of_file, "END OF FILE"},
    };
    for (const Meaning& m : meanings)
        if (m.status == status) return m.text;
    // Empty for a status outside the table; file_error_report then shows the status code alone.
    return "";
}

}  // namespace

std::string product_title_tag() { return " " + std::string(PRODUCT_TITLE) + " "; }

Form& add_product_title(Form& form) { return form.text(1, 27, product_title_tag(), REVERSE); }

void show_product_title(Terminal& term) { term.put(1, 27, product_title_tag(), REVERSE); }

void clear_area(Terminal& term, int top, int left, int bottom, int right, Attr attr) {
    // With right below left the width would be negative and turn into a huge string length. A
    // bottom above top needs no test, as the loop then never runs.
    if (right < left) return;
    for (int line = top; line <= bottom; ++line) term.put(line, left, std::string(right - left + 1, ' '), attr);
}

void draw_frame(Terminal& term, int top, int left, int bottom, int right, Attr attr) {
    // A frame needs two lines and two columns for its corners. From column 11 to 69 the middle is
    // 57 pieces, which with both corners fills the 59 columns.
    if (bottom <= top || right <= left) return;
    std::string middle = repeated("═", right - left - 1);
    term.put(top, left, "╔" + middle + "╗", attr);
    for (int line = top + 1; line < bottom; ++line) {
        term.put(line, left, "║", attr);
        term.put(line, right, "║", attr);
    }
    term.put(bottom, left, "╚" + middle + "╝", attr);
}

void draw_divider(Terminal& term, int line, int left, int right, Attr attr) {
    if (right <= left) return;
    // The end pieces replace the frame's side characters on this line, so draw the divider after
    // the frame and with the same left and right.
    term.put(line, left, "╟" + repeated("─", right - left - 1) + "╢", attr);
}

Form& add_key_legend(Form& form, int line, std::initializer_list<LegendKey> keys, Attr attr) {
    for (const LegendKey& k : keys) form.text(line, k.column, std::string(k.key) + "-" + std::string(k.meaning), attr);
    return form;
}

Form& add_boxed_key_legend(Form& form, int line, std::initializer_list<LegendKey> keys) {
    for (const LegendKey& k : keys) {
        // The meaning starts where the padded key ends: "F1" becomes four characters, so at column
        // 10 its meaning begins at column 14.
        std::string key = " " + std::string(k.key) + " ";
        form.text(line, k.column, key, REVERSE).text(line, k.column + static_cast<int>(key.size()), k.meaning);
    }
    return form;
}

bool wait_for_printer(Session& session, std::string_view menu) {
    Terminal& term = session.term;
    const PrintQueue queue = print_queue_settings(session.dir());
    // Esc while the print service is slow to answer leaves as Esc in the error box does.
    bool escaped = false;
    // Remembers Esc once it is seen: later calls answer true without asking the terminal again,
    // and the code below can tell a wait given up from a printer that is not ready.
    const GiveUp escape = [&] { return escaped = escaped || term.escape_pressed(); };
    auto leave = [&] {
        // Only names the next program, which starts when the caller returns; Registry::canonical
        // takes the ".EXE" off again.
        session.transfer(std::string(menu) + ".EXE");
        return false;
    };
    std::string why;
    if (printer_status(session.printer(), queue, why, escape) == PRINTER_READY) {
        if (!why.empty()) log_event(session, LogLevel::info, why);  // a paused queue holds the report
        return true;
    }
    if (escaped) return leave();
    log_event(session, LogLevel::warning, "the printer is not ready: " + why);
    // Copied once, before the first box is drawn, so that the copy never holds the box however
    // often the loop redraws it. Leaving by Esc does not put the copy back; only a printer that
    // became ready does.
    const Terminal::ScreenCopy under = term.save_screen();
    do {
        draw_printer_error_box(term, why);
        term.bell();
        int code = KEY_RETURN;
        accept_char(term, 15, 38, &code);
        if (code == KEY_ESC) return leave();
        // Any key but Esc tests the printer again. The test refills why, so the next box shows the
        // latest reason.
        if (printer_status(session.printer(), queue, why, escape) == PRINTER_READY) break;
        if (escaped) return leave();
    } while (true);
    term.restore_screen(under);
    return true;
}

void show_loading(Terminal& term) {
    term.clear(LOADING_SCREEN);
    term.put(12, 32, "LOADING PROGRAM", LOADING_TEXT);
    term.refresh();
}

void show_option_not_available(Session& session, bool with_bell) {
    Terminal& term = session.term;
    term.clear();
    if (with_bell) term.bell();
    term.put(8, 26, "REQUESTED OPTION NOT AVAILABLE");
    session.pause(3);
}

void show_record_count(Terminal& term, long count) {
    term.put(14, 26, "PROCESSING RECORD NUMBER");
    term.put(14, 51, std::to_string(count));
    term.refresh();
}

void press_any_key(Terminal& term, int line, int column, std::string_view prompt, int key_line, int key_column) {
    term.put(line, column, prompt);
    accept_char(term, key_line, key_column);
}

void damaged_record_report(Terminal& term, std::string_view file_name, std::string_view key) {
    // Clears the whole screen and keeps no copy, so what stood there before is gone when this
    // returns.
    term.clear();
    term.put(10, 1, "DAMAGED RECORD IN " + std::string(file_name) + "  KEY " + std::string(key));
    press_any_key(term, 12, 1, "PRESS ANY KEY TO CONTINUE", 12, 27);
}

void file_error_report(Session& session, std::string_view file_name, Status status, bool put_screen_back) {
    Terminal& term = session.term;
    // Must come before the message lines are cleared, or the copy would hold the blank area
    // instead of the caller's text.
    const Terminal::ScreenCopy under = term.save_screen();
    clear_area(term, 21, 1, 23, Terminal::COLUMNS, MESSAGE);
    std::string report = "FILE ERROR ON " + std::string(file_name) + "  STATUS = " + status.text();
    std::string_view meaning = status_meaning(status);
    if (!meaning.empty()) report += "  " + std::string(meaning);
    term.put(21, 3, report, MESSAGE_HIGHLIGHT);
    const std::string prompt = "PRESS ANY KEY TO CONTINUE";
    term.put(23, 3, prompt, MESSAGE);
    term.bell();
    // The prompt has 25 characters in columns 3 to 27; 3 + 25 + 1 puts the key wait at column 29,
    // one space after it.
    accept_char(term, 23, 3 + static_cast<int>(prompt.size()) + 1);
    if (put_screen_back) term.restore_screen(under);
}

void report_failure(Session& session, const FileFailure& failure, bool put_screen_back) {
    // put_screen_back matters only for a file error, because the damaged-record screen is never
    // undone.
    if (failure.damaged_record())
        damaged_record_report(session.term, failure.file, failure.damaged_key);
    else
        file_error_report(session, failure.file, failure.status, put_screen_back);
}

// Logs first, because the report then waits for a key. end_run comes last and drops a transfer
// already asked for; a transfer made after this call would set the run going again, so the caller
// must only clean up and return.
void end_run_on(Session& session, const FileFailure& failure) {
    if (failure.damaged_record())
        log_event(session, LogLevel::error, "the run ends on a damaged record of " + failure.file);
    else
        log_event(session, LogLevel::error,
                  "the run ends on a file error: " + failure.file + " status " + std::string(failure.status.text()));
    report_failure(session, failure, false);
    session.end_run(FATAL_END);
}

YesNo ask_yes_no(Terminal& term, int line, int column, YesNoOptions options) {
    for (;;) {
        // A new form each round, so that a rejected answer does not carry over; the bell, when
        // asked for, is set again too.
        Form question;
        question.auto_complete(options.one_key);
        if (options.bell) question.bell();
        EntryField& answer = question.entry(line, column, 1);
        YesNo result;
        result.code = question.show_and_accept(term);
        result.key = answer.text()[0];
        // The key code is judged before the character, so a "Y" in the field does not count when
        // Esc or a function key ended the entry. A reply still at its default, as after "X" and
        // Return, is other: it goes round again with ask_again and is returned without it.
        if (result.code == KEY_ESC)
            result.reply = options.esc_answers ? YesNo::esc : YesNo::other;
        else if (result.code != KEY_RETURN)
            result.reply = options.ask_again ? YesNo::other : YesNo::function_key;
        else if (result.key == 'Y' || result.key == 'y')
            result.reply = YesNo::yes;
        else if (result.key == 'N' || result.key == 'n')
            result.reply = YesNo::no;
        if (result.reply != YesNo::other || !options.ask_again) return result;
    }
}

}  // namespace krv
