/*
 * Works out a patient's age and puts patient details on screens. The confirmation only adds its
 * lines to the caller's form, while the not-on-file notice draws straight on the terminal and then
 * pauses.
 */
#include "common/patient_screens.h"

#include "data/layouts.h"
#include "data/record.h"

namespace krv {

// Both dates need at least two characters, since substr(2, 4) throws on anything shorter. A part
// that is empty or not numeric counts as 0.
int age_in_years(std::string_view birth, std::string_view today) {
    auto number = [](std::string_view digits) { return static_cast<int>(decode_unsigned(digits, true).value_or(0)); };
    int years = number(today.substr(0, 2)) - number(birth.substr(0, 2));
    if (years < 0) years += 100;
    // MMDD compares as one number: born 500615, seen 260310, the years give -24, then 76, and 310
    // < 615 makes it 75.
    if (number(today.substr(2, 4)) < number(birth.substr(2, 4))) years -= 1;
    return years < 0 ? years + 100 : years;
}

EntryField& add_patient_confirmation(Form& form, std::string_view patient, std::string_view today) {
    std::string age = zero_suppressed(age_in_years(get(patient, PAT_BIRTH_DATE), today), Shape{2});
    form.auto_complete()
        .text(5, 21, "LAST NAME: ")
        .text(5, 32, get(patient, PAT_LAST_NAME))
        .text(6, 20, "FIRST NAME: ")
        .text(6, 32, get(patient, PAT_FIRST_NAME))
        .text(6, 44, "  CHART: ")
        .text(6, 53, shown_chart(get(patient, PAT_CHART)))
        .text(7, 23, "ADDRESS: ")
        .text(7, 32, get(patient, PAT_ADDRESS))
        .text(8, 32, get(patient, PAT_CITY_LINE))
        .text(10, 27, "AGE: ")
        .text(10, 32, age)
        .text(13, 26, "IS THIS THE RIGHT ONE?", HIGHLIGHT)
        .text(13, 49, "(Y/N)", HIGHLIGHT_BLINK)
        .bell();
    return form.entry(13, 55, 1);
}

void show_chart_does_not_exist(Session& session, std::string_view chart, bool with_bell, int seconds) {
    Terminal& term = session.term;
    term.clear();
    term.put(10, 26, "CHART ");
    if (with_bell) term.bell();
    term.put(10, 32, shown_chart(chart), BLINK);
    term.put(10, 39, " DOES NOT EXIST");
    session.pause(seconds);
}

}  // namespace krv
