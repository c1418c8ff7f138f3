#pragma once
// What the accounts receivable screens share: the chart number entered and shown, the two
// title lines of the patient billing screens, and the do-not-disturb screen of the batch
// programs that change the bill file.
#include <optional>
#include <string>
#include <string_view>

#include "data/codec.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/terminal.h"

namespace krv {

inline constexpr Shape CHART_SHAPE{6, 0, false};

// A chart number as the screens show it: leading zeros as spaces, 000000 blank. A chart that
// is not digits is shown as it stands.
inline std::string shown_chart(std::string_view chart) {
    std::optional<std::int64_t> value = decode_unsigned(chart, true);
    return value ? zero_suppressed(*value, CHART_SHAPE) : std::string(chart);
}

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
