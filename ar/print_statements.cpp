// KRV03012: print statements. One statement for every account of the bill file that owes or
// is owed something (and, when the office asks for them, for an account whose balance came to
// zero this period), then the page of counts when the office asks for it. Once every statement
// is printed, SYS-PERIOD-STATE becomes "P", which the period close looks for.
//
// Statements are printed only from a bill file that holds everything entered: while
// ARTRANS.DAT holds transactions not yet posted the program says so and prints nothing. A
// STATIC.DAT that cannot be read whole is reported, and never written back.
#include <string>
#include <tuple>

#include "ar/billing_screens.h"
#include "ar/statements.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/system_data.h"
#include "runtime/form.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV03000";

constexpr ReportScreens SCREENS{" PRINT STATEMENTS ", 32};

// Whether ARTRANS.DAT holds anything but its placeholder. A missing file holds nothing.
FileFailure transactions_waiting(const Dir& dir, bool& waiting) {
    waiting = false;
    SequentialFile file = transaction_file(dir);
    Status s = file.open(OpenMode::input);
    if (s == status::missing_file) return {};
    if (!s.ok()) return {file.name(), s};
    std::string record;
    for (;;) {
        s = file.read_next(record);
        if (s.at_end()) break;
        if (!s.ok()) {
            std::ignore = file.close();
            return {TRANSACTION_FILE, s};
        }
        if (get(record, TRAN_BILL_CHART) != "000000" || get(record, TRAN_DATE) != "000000") {
            waiting = true;
            break;
        }
    }
    std::ignore = file.close();
    return {};
}

void show_post_first(Session& session) {
    Terminal& term = session.term;
    term.clear();
    term.put(10, 15, "TRANSACTIONS MUST BE POSTED BEFORE STATEMENTS ARE", HIGHLIGHT);
    term.put(11, 15, "PRINTED.  RUN THE POSTING (SELECTION 31) FIRST.", HIGHLIGHT);
    term.bell();
    term.refresh();
    session.pause(3);
}

void print_statements(Session& session) {
    if (!report_start_screen(session.term, SCREENS, 25, "PRESS ANY KEY TO PRINT STATEMENTS")) {
        session.transfer(MENU);
        return;
    }
    SystemData system;
    if (FileFailure f = statements::read_system(session.dir(), system); f.failed()) return end_run_on(session, f);
    bool waiting = false;
    if (FileFailure f = transactions_waiting(session.dir(), waiting); f.failed()) return end_run_on(session, f);
    if (waiting) {
        show_post_first(session);
        session.transfer(MENU);
        return;
    }
    report_printing_screen(session.term, SCREENS, 30, "PRINTING STATEMENTS");
    const std::string today = session.today();
    ReportEnd end = run_report(session, {.menu = MENU, .title = "STATEMENTS"}, [&](PrintFile& printer) {
        statements::RunCounts counts;
        return statements::print_all(session.dir(), printer, system, today, counts);
    });
    if (end != ReportEnd::printed) return;
    put(system.records[1], SYS_PERIOD_STATE, "P");
    if (Status s = write_system_data(session.dir(), system); !s.ok()) return end_run_on(session, {SYSTEM_FILE, s});
    session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV03012", print_statements, Use::alone);

}  // namespace krv
