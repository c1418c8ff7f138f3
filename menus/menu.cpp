/*
 * Draws a menu from its layout, reads a two-digit selection and acts on it, until a program has
 * been started or the run ended. Each pass builds a new form, so the screen is complete again
 * after a message. A transfer that returns false keeps the loop going and leads to the same
 * message as an unknown code.
 */
#include "menus/menu.h"

#include <string>

#include "runtime/form.h"
#include "runtime/screens.h"

namespace krv {

namespace {

void draw_frame_bars(Form& form) {
    std::string title_bar(Terminal::COLUMNS, ' ');
    // Centres the title, with an odd spare column left on the right; the title must not be longer
    // than the row.
    title_bar.replace((Terminal::COLUMNS - PRODUCT_TITLE.size()) / 2, PRODUCT_TITLE.size(), PRODUCT_TITLE);
    form.text(1, 1, title_bar, REVERSE);
    for (int line = 2; line <= 24; ++line) {
        form.text(line, 1, " ", REVERSE);
        form.text(line, Terminal::COLUMNS, " ", REVERSE);
    }
    form.text(25, 1, std::string(Terminal::COLUMNS, ' '), REVERSE);
}

std::string code_text(int code) { return " " + std::to_string(code) + " "; }

// Draws the menu with an empty selection, accepts it and returns the two-digit selection.
int accept_selection(Session& session, const MenuLayout& layout) {
    Form form;
    form.clear_first();
    draw_frame_bars(form);
    for (const MenuLabel& label : layout.labels) form.text(label.line, label.column, label.text, REVERSE);
    for (const MenuChoice& choice : layout.choices) {
        form.text(choice.line, choice.code_column, code_text(choice.code), REVERSE);
        form.text(choice.line, choice.text_column, choice.text);
    }
    form.text(layout.selection_line, 35, "SELECTION", HIGHLIGHT_BLINK);
    EntryField& selection = form.number(layout.selection_line, 45, Shape{2});
    // Enter without typing therefore returns 0.
    selection.set_value(0);
    form.show_and_accept(session.term);
    return static_cast<int>(selection.value());
}

const MenuChoice* find_choice(const MenuLayout& layout, int code) {
    // The first match wins if a code is listed twice, and the pointer is good only as long as the
    // layout.
    for (const MenuChoice& choice : layout.choices)
        if (choice.code == code) return &choice;
    return nullptr;
}

// True when the menu is done: the choice's program starts next, or the run ends.
bool leave(Session& session, const MenuLayout& layout, const MenuChoice& choice) {
    session.term.clear();
    if (layout.clear_with_bell) session.term.bell();
    if (choice.program.empty()) {
        session.end_run(0);
        return true;
    }
    return session.transfer(choice.program);
}

bool start(Session& session, const MenuChoice& choice) {
    show_loading(session.term);
    return session.transfer(choice.program);
}

}  // namespace

void run_menu(Session& session, const MenuLayout& layout) {
    for (;;) {
        int selection = accept_selection(session, layout);
        // This comes before the lookup, so a choice numbered below 11 could not be reached in such
        // a menu.
        if (layout.redisplay_below_eleven && selection < 11) continue;
        if (const MenuChoice* choice = find_choice(layout, selection)) {
            // The code decides, not the empty program: only 99 can end the run here.
            bool done = choice->code == LEAVE_CODE ? leave(session, layout, *choice) : start(session, *choice);
            if (done) return;
        }
        show_option_not_available(session, layout.clear_with_bell);
    }
}

}  // namespace krv
