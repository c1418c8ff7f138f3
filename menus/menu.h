#pragma once
// The menus of the suite share one frame and one selection loop; each gives its choices and
// the few ways in which it departs from the others.
#include <string_view>
#include <vector>

#include "runtime/session.h"

namespace krv {

// The code that leaves a menu: it clears the screen and starts its program without the loading
// screen (a leave choice without a program ends the run).
inline constexpr int LEAVE_CODE = 99;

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
    int selection_line;           // "SELECTION" at column 35, the entry at column 45
    bool redisplay_below_eleven;  // a selection below 11 shows the menu again without a message
    bool clear_with_bell;         // the menu's cleared screens sound the bell
};

// Shows the menu and starts the program chosen; a selection that is not on the menu, or whose
// program cannot be started, shows "REQUESTED OPTION NOT AVAILABLE" and the menu again.
void run_menu(Session& session, const MenuLayout& layout);

}  // namespace krv
