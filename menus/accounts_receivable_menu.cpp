// KRV03000: the accounts receivable menu.
#include "menus/menu.h"

namespace krv {

namespace {

// The table is built on the first call and kept, so run_menu can work from a reference. Each
// choice joins a number to the program it leads to, such as 31 to KRV03009, and 99 goes back to
// KRV01000. CLOSE PERIOD has 50 and no leading space where its neighbours have 49 and one, which
// lines up their first letters.
const MenuLayout& layout() {
    static const MenuLayout menu{
        .labels = {{3, 27, " ACCOUNTS RECEIVABLE  MENU "}, {14, 36, " REPORTS "}},
        .choices =
            {
                {11, 5, 5, 9, " ENTER CHARGES", "KRV03004"},
                {21, 5, 45, 49, " LOOK UP AN ACCOUNT BALANCE", "KRV03003"},
                {12, 6, 5, 9, " ENTER PAYMENTS", "KRV03008"},
                {13, 7, 5, 9, " ENTER ADJUSTMENTS", "KRV03001"},
                {29, 7, 45, 49, " INITIALIZE PRIOR ACCOUNTS", "KRV03007"},
                {14, 8, 5, 9, " WALK-OUT STATEMENT", "KRV03016"},
                {31, 11, 5, 9, " POST", "KRV03009"},
                {39, 11, 45, 50, "CLOSE PERIOD", "KRV03005"},
                {41, 16, 5, 9, " AGING REPORT", "KRV03002"},
                {46, 16, 45, 49, " DISPLAY/PRINT PATIENT HISTORY", "KRV03015"},
                {42, 17, 5, 9, " PRINT STATEMENTS", "KRV03012"},
                {43, 18, 5, 9, " STATEMENT REPRINT", "KRV03010"},
                {49, 18, 45, 49, " OPEN INSURANCE PAYMENTS", "KRV03013"},
                {99, 21, 33, 37, " RETURN TO MAIN MENU", "KRV01000"},
            },
        .selection_line = 23,
        .redisplay_below_eleven = true,
        .clear_with_bell = false,
    };
    return menu;
}

// Supplies only the table; run_menu does the work, so changing a choice means editing the table.
void accounts_receivable_menu(Session& session) { run_menu(session, layout()); }

}  // namespace

KRV_PROGRAM("KRV03000", accounts_receivable_menu, Use::nothing);

}  // namespace krv
