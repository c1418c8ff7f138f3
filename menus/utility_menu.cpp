// KRV02000: the utility menu.
#include "menus/menu.h"
#include "runtime/screens.h"

namespace krv {

namespace {

const MenuLayout& layout() {
    static const MenuLayout menu{
        {{3, 35, " UTILITY  MENU "}},
        {
            {41, 5, 30, 34, "  DELETE PATIENT RECORD", "KRV02003"},
            {42, 6, 30, 34, "  REBUILD PATIENT FILES", "KRV00002"},
            {43, 7, 30, 34, "  DISPLAY FILE STATISTICS", "KRV02001"},
            {44, 8, 30, 34, "  LIST INACTIVE PATIENTS", "KRV02002"},
            {91, 9, 30, 34, "  CHANGE SYSTEM DATA", "KRV02004"},
            {99, 10, 30, 34, "  RETURN TO MAIN MENU", "KRV01000"},
        },
        22,
    };
    return menu;
}

void utility_menu(Session& session) {
    for (;;) {
        int selection = accept_selection(session, layout());
        if (selection == 99) {
            session.term.clear();
            session.term.bell();
            if (session.transfer("KRV01000")) return;
        } else if (const MenuChoice* choice = find_choice(layout(), selection)) {
            if (start_choice(session, *choice)) return;
        }
        show_option_not_available(session, true);
    }
}

}  // namespace

KRV_PROGRAM("KRV02000", utility_menu);

}  // namespace krv
