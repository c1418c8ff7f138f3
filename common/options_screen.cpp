/*
 * Builds a one-answer menu from the caller's options and returns the answer unjudged.
 */
#include "common/options_screen.h"

#include "runtime/form.h"
#include "runtime/screens.h"

namespace krv {

char choose_option(Terminal& term, const OptionsScreen& screen) {
    Form form;
    add_product_title(form.clear_first()).text(3, screen.title_column, screen.title, REVERSE);
    int line = 7;
    for (const Option& option : screen.options) {
        form.text(line, screen.key_column, option.key, REVERSE).text(line, screen.text_column, option.text);
        line += 2;
    }
    form.text(14, 35, "SELECTION", HIGHLIGHT_BLINK);
    add_key_legend(form, 24, {ESC_EXIT}).auto_complete();
    EntryField& selection = form.entry(14, 46, 1);
    if (form.show_and_accept(term) == KEY_ESC) return 0;
    // Not matched against the options: the caller must handle either case and unknown characters.
    return selection.text()[0];
}

}  // namespace krv
