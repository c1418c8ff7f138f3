// KRV03010: statement reprint. The statement of one account (asked by the chart of a patient
// billed to it) or of every account again, printed as the statement run prints it. It only
// reads: SYS-PERIOD-STATE is left as it is.
#include <string>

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

// Shows a selection form in a loop and prints statements from the bill file for the choice made.
// The system data is read once, before the first form, and serves each print of the run. A single
// account is read in full before its report starts, while a run over all accounts is left to
// statements::print_all. Both go through one print wrapper, whose result tells the loop whether to
// show the form again or to return because the session has already been sent elsewhere.
constexpr std::string_view MENU = "KRV03000";

constexpr ReportScreens SCREENS{" STATEMENT REPRINT ", 31};

void show_selection_form(Terminal& term) {
    Form form = report_screen(SCREENS);
    form.text(7, 26, " 1 ", REVERSE)
        .text(7, 29, "  ONE ACCOUNT")
        .text(9, 26, " 2 ", REVERSE)
        .text(9, 29, "  ALL ACCOUNTS")
        .text(13, 35, "SELECTION", HIGHLIGHT_BLINK);
    add_key_legend(form, 24, {ESC_EXIT});
    form.show(term);
}

void show_no_account(Session& session, const std::string& chart) {
    session.term.clear();
    session.term.put(10, 24, "NO STATEMENT FOR ACCOUNT " + chart, HIGHLIGHT);
    session.term.bell();
    session.pause(3);
}

class StatementReprint {
public:
    explicit StatementReprint(Session& session) : session_(session) {}

    void run() {
        if (FileFailure f = statements::read_system(session_.dir(), system_); f.failed())
            return end_run_on(session_, f);
        for (;;) {
            show_selection_form(session_.term);
            Form form;
            form.auto_complete();
            EntryField& selection = form.entry(13, 46, 1);
            if (form.show_and_accept(session_.term) == KEY_ESC) break;
            // Stays at again for an entry other than 1 or 2, so the form is just drawn anew.
            Next next = Next::again;
            if (selection.text() == "1") next = one_account();
            if (selection.text() == "2") next = all_accounts();
            if (next == Next::ended) return;
            if (next == Next::leave) break;
        }
        session_.transfer(MENU);
    }

private:
    // ended means that an ended run or a transfer has already settled where the session goes, so
    // run() must return without making its own transfer to the menu.
    enum class Next { again, leave, ended };

    // Asks for charts until a statement has gone to print() or the user leaves. The selection form
    // is drawn on each pass because the no-statement message clears the screen.
    Next one_account() {
        for (;;) {
            show_selection_form(session_.term);
            AccountChoice choice = ask_account_chart(session_, 15, 31);
            if (choice.result == AccountChoice::leave) return Next::again;  // Esc: back to the selection
            if (choice.result == AccountChoice::ended) return Next::ended;
            if (choice.result == AccountChoice::again) continue;
            statements::Statement statement;
            if (FileFailure f = read(choice.chart, statement); f.failed()) {
                end_run_on(session_, f);
                return Next::ended;
            }
            // An account without a header is no file failure: the user is told and may give
            // another chart.
            if (!statement.on_file) {
                show_no_account(session_, choice.chart);
                continue;
            }
            return print([&](PrintFile& printer) {
                return statements::print_one(session_.dir(), printer, system_, session_.today(), statement);
            });
        }
    }

    // The counts are dropped here, since print_all itself puts them on the counts page when the
    // office's option asks for it.
    Next all_accounts() {
        return print([&](PrintFile& printer) {
            statements::RunCounts counts;
            return statements::print_all(session_.dir(), printer, system_, session_.today(), counts);
        });
    }

    FileFailure read(const std::string& chart, statements::Statement& statement) {
        IndexedFile bills = bill_file(session_.dir());
        if (Status s = bills.open(OpenMode::input); !s.ok()) return {bills.name(), s};
        return statements::read_account(bills, chart, statement);
    }

    template <class Print>
    Next print(Print each) {
        report_printing_screen(session_.term, SCREENS, 29, "REPRINTING STATEMENTS");
        ReportEnd end = run_report(session_, {.menu = MENU, .title = "STATEMENT REPRINT"},
                                   [&](PrintFile& printer) { return each(printer); });
        if (end == ReportEnd::printed) return Next::again;
        return Next::ended;  // left through the printer error box (the transfer is made) or failed
    }

    Session& session_;
    // Filled by run() before the first form; a setting changed on disk later is not seen until the
    // program is started again.
    SystemData system_;
};

void statement_reprint(Session& session) { StatementReprint(session).run(); }

}  // namespace

KRV_PROGRAM("KRV03010", statement_reprint, Use::looking);

}  // namespace krv
