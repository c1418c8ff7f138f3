#pragma once
// What the accounts receivable screens share: the two title lines of the patient billing screens, and the do-not-disturb screen of the batch
// programs that change the bill file.
#include <string>
#include <string_view>

#include "common/patient_screens.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/terminal.h"

namespace krv {

// The product title on line 1 and " PATIENT BILLING " in reverse video at line 2, column 32.
inline Form& add_patient_billing_title(Form& form) {
    return add_product_title(form).text(2, 32, " PATIENT BILLING ", REVERSE);
}

// A cleared screen with the two title lines, the activity highlighted at (line, column) and
// "DO NOT DISTURB" blinking three lines below it at column 34; shown at once.
inline void show_billing_do_not_disturb(Terminal& term, int line, int column, std::string_view activity) {
    Form form;
    add_patient_billing_title(form.clear_first())
        .text(line, column, activity, HIGHLIGHT)
        .text(line + 3, 34, "DO NOT DISTURB", BLINK);
    form.show(term);
    term.refresh();
}

// The screens of an accounts receivable report: the product title and the report's own band
// in reverse video on line 2, then either its start prompt (any key goes on, Esc leaves) or the
// printing line with "DO NOT DISTURB" blinking below it.
struct ReportScreens {
    std::string_view band;  // " AGING REPORT  "
    int band_column;
};

inline Form report_screen(const ReportScreens& screens) {
    Form form;
    add_product_title(form.clear_first()).text(2, screens.band_column, screens.band, REVERSE);
    return form;
}

// False when Esc was pressed.
inline bool report_start_screen(Terminal& term, const ReportScreens& screens, int column, std::string_view prompt) {
    Form form = report_screen(screens);
    form.text(6, column, prompt).text(24, 60, " ESC ", REVERSE).text(24, 65, "EXIT");
    form.show(term);
    int key = KEY_RETURN;
    accept_char(term, 8, 40, &key);
    return key != KEY_ESC;
}

inline void report_printing_screen(Terminal& term, const ReportScreens& screens, int column,
                                   std::string_view activity) {
    Form form = report_screen(screens);
    form.text(6, column, activity).text(8, 34, "DO NOT DISTURB", HIGHLIGHT_BLINK);
    form.show(term);
    term.refresh();
}

}  // namespace krv
