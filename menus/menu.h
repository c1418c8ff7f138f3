#pragma once
// The menus of the suite share one frame and one selection loop; each gives its choices and
// what it does with a selection that is not one of them.
#include <string_view>
#include <vector>

#include "runtime/session.h"

namespace krv {

struct MenuChoice {
    int code;
    int line;
    int code_column;  // the reverse-video " 11 "
    int text_column;  // the normal-video text
    std::string_view text;
    std::string_view program;
};

struct MenuLabel {
    int line;
    int column;
    std::string_view text;  // reverse video
};

struct MenuLayout {
    std::vector<MenuLabel> labels;  // the title and section headings
    std::vector<MenuChoice> choices;
    int selection_line;             // "SELECTION" at column 35, the entry at column 45
};

// Draws the menu with an empty selection, accepts it and returns the two-digit selection.
int accept_selection(Session& session, const MenuLayout& layout);

const MenuChoice* find_choice(const MenuLayout& layout, int code);

// Shows the loading screen and starts the chosen program. False when it could not be started.
bool start_choice(Session& session, const MenuChoice& choice);

}  // namespace krv
