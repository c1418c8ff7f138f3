// KRV03016: the walk-out statement. For a patient leaving the office, the statement of the
// account the patient is billed to as it stands right now: the period posted in the bill file
// and the transactions of ARTRANS.DAT not yet posted (today's charges and payments, marked),
// with the balance due they come to. It only reads.
#include <string>
#include <tuple>

#include "ar/account_chart.h"
#include "ar/billing_screens.h"
#include "ar/statements.h"
#include "data/files.h"
#include "data/system_data.h"
#include "runtime/form.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV03000";

constexpr ReportScreens SCREENS{" WALK-OUT STATEMENT ", 31};

void show_chart_form(Terminal& term) {
    Form form = report_screen(SCREENS);
    form.text(24, 70, "ESC-EXIT", REVERSE);
    form.show(term);
}

void show_nothing_to_print(Session& session, const std::string& chart) {
    session.term.clear();
    session.term.put(10, 22, "NO TRANSACTIONS FOR ACCOUNT " + chart, HIGHLIGHT);
    session.term.bell();
    session.pause(3);
}

FileFailure read_now(const Dir& dir, const std::string& chart, statements::Statement& statement) {
    IndexedFile bills = bill_file(dir);
    if (Status s = bills.open(OpenMode::input); !s.ok()) return {bills.name(), s};
    if (FileFailure f = statements::read_account(bills, chart, statement); f.failed()) return f;
    std::ignore = bills.close();
    return statements::read_unposted(dir, chart, statement.lines);
}

void walk_out_statement(Session& session) {
    SystemData system;
    if (FileFailure f = statements::read_system(session.dir(), system); f.failed()) return end_run_on(session, f);
    for (;;) {
        show_chart_form(session.term);
        AccountChoice choice = ask_account_chart(session, 8, 28);
        if (choice.result == AccountChoice::leave) break;
        if (choice.result == AccountChoice::ended) return;
        if (choice.result == AccountChoice::again) continue;
        statements::Statement statement;
        if (FileFailure f = read_now(session.dir(), choice.chart, statement); f.failed()) return end_run_on(session, f);
        if (!statement.on_file && statement.lines.empty()) {
            show_nothing_to_print(session, choice.chart);
            continue;
        }
        report_printing_screen(session.term, SCREENS, 28, "PRINTING WALK-OUT STATEMENT");
        ReportEnd end = run_report(session, {.menu = MENU, .title = "WALK-OUT STATEMENT"}, [&](PrintFile& printer) {
            return statements::print_one(session.dir(), printer, system, session.today(), statement);
        });
        if (end != ReportEnd::printed) return;
    }
    session.transfer(MENU);
}

}  // namespace

KRV_PROGRAM("KRV03016", walk_out_statement, Use::looking);

}  // namespace krv
