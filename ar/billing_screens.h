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

}  // namespace krv
