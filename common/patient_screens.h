#pragma once
// What the screens of more than one subsystem show of a patient: the chart number as entered
// and shown, the age, the "IS THIS THE RIGHT ONE?" confirmation and the not-on-file messages.
#include <optional>
#include <string>
#include <string_view>

#include "data/codec.h"
#include "runtime/form.h"
#include "runtime/session.h"

namespace krv {

inline constexpr Shape CHART_SHAPE{6, 0, false};

// A chart number as the screens show it: leading zeros as spaces, 000000 blank. A chart that
// is not digits is shown as it stands.
inline std::string shown_chart(std::string_view chart) {
    std::optional<std::int64_t> value = decode_unsigned(chart, true);
    return value ? zero_suppressed(*value, CHART_SHAPE) : std::string(chart);
}

// Age in whole years from YYMMDD dates with two-digit years: a birth year above today's
// belongs to the previous century (born '50, seen in '26: 76), one less while this year's
// birthday is still to come. A birth date later this year than today is taken as a hundred
// years ago (99), never a negative age. Spaces count as zeros.
int age_in_years(std::string_view birth, std::string_view today);

// The patient's lines of the confirmation screen (names and chart on lines 5 and 6, address
// and city line on 7 and 8, "AGE: " on line 10) and "IS THIS THE RIGHT ONE? (Y/N)" on line
// 13 with the bell; returns the one-character answer field at 13,55. The caller adds its
// title band and legends, then accepts the form (auto-complete is set).
EntryField& add_patient_confirmation(Form& form, std::string_view patient, std::string_view today);

// On a cleared screen: "CHART " at 10,26, the bell when asked, the chart blinking at 10,32 and
// " DOES NOT EXIST" at 10,39; then a pause of `seconds`.
void show_chart_does_not_exist(Session& session, std::string_view chart, bool with_bell, int seconds = 3);

}  // namespace krv
