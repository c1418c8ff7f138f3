// KRV02000: the utility menu.
#include "menus/menu.h"

namespace krv {

namespace {

// Choice 99 names a program here, so leaving transfers to the main menu. Selection 0 is not in the
// table and is not filtered out, so Enter alone shows the message, with the bell.
const MenuLayout& layout() {
    static const MenuLayout menu{
        .labels = {{3, 35, " UTILITY  MENU "}},
        .choices =
            {
                {41, 5, 30, 34, "  DELETE PATIENT RECORD", "KRV02003"},
                {42, 6, 30, 34, "  REBUILD PATIENT FILES", "KRV00002"},
                {43, 7, 30, 34, "  DISPLAY FILE STATISTICS", "KRV02001"},
                {44, 8, 30, 34, "  LIST INACTIVE PATIENTS", "KRV02002"},
                {91, 9, 30, 34, "  CHANGE SYSTEM DATA", "KRV02004"},
                {99, 10, 30, 34, "  RETURN TO MAIN MENU", "KRV01000"},
            },
        .selection_line = 22,
        .redisplay_below_eleven = false,
        .clear_with_bell = true,
    };
    return menu;
}

void utility_menu(Session& session) { run_menu(session, layout()); }

}  // namespace

// The file statistics and the inactive list return here by this name.
KRV_PROGRAM("KRV02000", utility_menu, Use::nothing);

}  // namespace krv
