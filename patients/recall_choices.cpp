/*
 * Turns record 3 of the system data into nine recall names and lays numbered choices out on a
 * form. A caller gets the names first and stops on nullopt, the failure being already reported. It
 * then passes them to add_recall_choices, which places each through add_choice.
 */
#include "patients/recall_choices.h"

#include "data/layouts.h"
#include "data/system_data.h"
#include "runtime/screens.h"

namespace krv {

const std::array<std::string, 15> CHOICE_NAMES = {"BIRTHDAY   ", "LAST OH    ", "NEXT OH    ", "EXTRACTION ",
                                                  "BRIDGE     ", "PARTIAL    ", "DENTURE    ", "ENDO. TMT. ",
                                                  "PERIO TMT. ", "RECALL LTR ", "ZIP CODE   ", "INS COMPANY",
                                                  "REFERRED   ", "EMPLOYER   ", "RECALL CODE"};

std::optional<std::array<std::string, 9>> office_recall_names(Session& session) {
    // A missing file, or one of fewer records, is not reported: the built-in names stand.
    SystemData data;
    if (Status s = read_system_data(session.dir(), 3, data); !s.ok() && !s.at_end() && !(s == status::missing_file)) {
        report_failure(session, {SYSTEM_FILE, s});
        return std::nullopt;
    }
    return recall_field_names(data);
}

void add_choice(Form& form, int choice, std::string_view name) {
    static constexpr int CODE_COLUMNS[3] = {1, 25, 50};
    const int line = 4 + 2 * ((choice - 1) / 3);
    const int column = CODE_COLUMNS[(choice - 1) % 3];
    const std::string number = std::to_string(choice);
    form.text(line, column, std::string(3 - number.size(), ' ') + number + " ", REVERSE);
    form.text(line, column + 5, name);
}

void add_recall_choices(Form& form, const std::array<std::string, 9>& names) {
    // The offset ties the bounds to the array: choice 2 takes names[0] and choice 10 takes
    // names[8], the last.
    for (int choice = 2; choice <= 10; ++choice) add_choice(form, choice, names[choice - 2]);
}

EntryField& add_selection_entry(Form& form) {
    form.text(16, 30, "SELECTION", HIGHLIGHT_BLINK);
    EntryField& entry = form.number(16, 40, Shape{2});
    add_key_legend(form, 23, {ESC_EXIT});
    return entry;
}

}  // namespace krv
