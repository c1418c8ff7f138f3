#pragma once
// The standard screens that many programs show.
#include <initializer_list>
#include <string>
#include <string_view>

#include "runtime/failure.h"
#include "runtime/form.h"
#include "runtime/session.h"
#include "runtime/status.h"

namespace krv {

inline constexpr std::string_view PRODUCT_TITLE = "KORVENDA";

// The product title with one space on each side, in reverse video at line 1, column 27: the
// first line of most screens.
Form& add_product_title(Form& form);
void show_product_title(Terminal& term);

// Spaces over the area from (top, left) to (bottom, right), both corners included.
void clear_area(Terminal& term, int top, int left, int bottom, int right, Attr attr = NORMAL);

// Double-line frame from (top, left) to (bottom, right), and a single-line divider across it.
void draw_frame(Terminal& term, int top, int left, int bottom, int right, Attr attr = NORMAL);
void draw_divider(Terminal& term, int line, int left, int right, Attr attr = NORMAL);

// One key of a function-key legend: where it stands on the legend's line, the key's name
// ("F1", "ESC", "RETURN") and what it does ("START OVER").
struct LegendKey {
    int column;
    std::string_view key;
    std::string_view meaning;
};
// The legend as "F1-START OVER" for each key, one text in attr.
Form& add_key_legend(Form& form, int line, std::initializer_list<LegendKey> keys, Attr attr = REVERSE);
// The legend as " F1 " in reverse video for each key, what it does right after in normal video.
Form& add_boxed_key_legend(Form& form, int line, std::initializer_list<LegendKey> keys);

// Tests the printer and shows the printer error box until it is ready; the screen under the
// box comes back when it is. Esc in the box transfers to menu + ".EXE" and returns false: the
// caller then returns at once.
bool wait_for_printer(Session& session, std::string_view menu);

// The loading screen: "LOADING PROGRAM" blinking at 12,32 on a screen in its own scheme.
void show_loading(Terminal& term);

// Cleared screen (with the bell when asked), "REQUESTED OPTION NOT AVAILABLE" at 8,26, pause 3 s.
void show_option_not_available(Session& session, bool with_bell = false);

// "PROCESSING RECORD NUMBER" at 14,26 and the count at 14,51 as plain digits (programs that
// edit the count draw it themselves).
void show_record_count(Terminal& term, long count);

// `prompt` at line, column, then one key at (key_line, key_column).
void press_any_key(Terminal& term, int line, int column, std::string_view prompt, int key_line, int key_column);

// A record whose bytes cannot be what they should be (letters in an amount, say), on a cleared
// screen: "DAMAGED RECORD IN <file>  KEY <key>" at 10,1, then a key wait. Nothing is written
// on the strength of such a record.
void damaged_record_report(Terminal& term, std::string_view file_name, std::string_view key);

// The file-error report: names the file and the status over lines 21-23 (with the bell), waits
// for a key, puts the screen back as it was (unless the run ends on it: then the report stays,
// so that its lines are what the last screen shows) and returns.
void file_error_report(Session& session, std::string_view file_name, Status status, bool put_screen_back = true);

// Shows the damaged-record report or the file-error report for the failure; the screen under a
// file-error report comes back unless put_screen_back is off (a run that ends on it).
void report_failure(Session& session, const FileFailure& failure, bool put_screen_back = true);
// The report of the failure stays on the screen, and the run ends with FATAL_END: the caller
// closes its files and returns.
void end_run_on(Session& session, const FileFailure& failure);

// A "(Y/N)" question whose prompt the caller has drawn: a one-key answer at line, column, with
// the bell first when asked. With ask_again, any other answer is asked again (a function key
// too); Esc ends the question unless esc_answers is off, when it is asked again as well. `code`
// is the key code that ended the entry (KEY_RETURN for a character typed).
struct YesNo {
    enum Reply { yes, no, other, esc, function_key };
    Reply reply = other;
    int code = 0;
    char key = ' ';
};
struct YesNoOptions {
    bool bell = true;
    bool ask_again = false;
    bool esc_answers = true;
    bool one_key = true;  // else the answer is an entry of one character ended by Return
};
YesNo ask_yes_no(Terminal& term, int line, int column, YesNoOptions options = {});

}  // namespace krv
