// KRV01000: the main menu of the suite. 99 ends the run.
#include "menus/menu.h"

namespace krv {

namespace {

// The table is built on the first call and lives until the process ends, so the references and
// pointers that run_menu takes into it stay valid. Choice 99 has an empty program, which makes
// leaving this menu end the run instead of starting another program. Enter alone gives selection
// 0, and with redisplay_below_eleven set that draws the menu again without a message.
const MenuLayout& layout() {
    static const MenuLayout menu{
        .labels = {{3, 35, " MAIN MENU "},
                   {5, 29, " ACCOUNTS AND PATIENTS "},
                   {11, 36, " INSURANCE "},
                   {17, 29, " REFERENCE AND LISTINGS "}},
        .choices =
            {
                {11, 7, 5, 9, " ACCOUNTS RECEIVABLE", "KRV03000"},
                {12, 7, 45, 49, " FILE UTILITIES", "KRV02000"},
                {13, 8, 5, 9, " MASS RECALL UPDATE", "KRV01009"},
                {14, 8, 45, 49, " SELECTED RECORDS LISTING", "KRV01012"},
                {15, 9, 5, 9, " PATIENT REGISTRATION", "KRV01010"},
                {21, 13, 5, 9, " INSURANCE STATEMENT", "KRV01005"},
                {22, 13, 45, 49, " PRINT SAVED INSURANCE FORMS", "KRV01013"},
                {23, 14, 5, 9, " INSURANCE COMPANIES", "KRV01006"},
                {24, 14, 45, 49, " INSURANCE COMPANY LIST", "KRV01007"},
                {31, 19, 5, 9, " PROCEDURE LIST", "KRV01008"},
                {32, 19, 45, 49, " STATE-FUNDED COVERAGE NOTICE", "KRVDEV01"},
                {33, 20, 5, 9, " PROCEDURE MAINTENANCE", "KRV01011"},
                {99, 21, 33, 37, " LEAVE KORVENDA", ""},
            },
        .selection_line = 23,
        .redisplay_below_eleven = true,
        .clear_with_bell = false,
    };
    return menu;
}

void main_menu(Session& session) { run_menu(session, layout()); }

}  // namespace

// The utility menu's choice 99 and the mass recall update transfer to this name, so it must match
// theirs.
KRV_PROGRAM("KRV01000", main_menu, Use::nothing);

}  // namespace krv
