#pragma once
// The options screen of the suite's maintenance programs: the product title, the program's title
// band on line 3, one option on every other line from line 7 (its key in reverse video, then its
// text), "SELECTION" blinking at 14,35 with a one-key answer at 14,46, and "ESC-EXIT".
#include <span>
#include <string_view>

#include "runtime/terminal.h"

namespace krv {

struct Option {
    std::string_view key;  // " A "
    std::string_view text;
};

struct OptionsScreen {
    std::string_view title;  // " PROCEDURE MAINTENANCE "
    int title_column;
    int key_column, text_column;
    std::span<const Option> options;
};

// The character typed, or 0 for Esc.
char choose_option(Terminal& term, const OptionsScreen& screen);

}  // namespace krv
