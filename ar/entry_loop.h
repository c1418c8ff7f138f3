#pragma once
// The entry loop shared by charges, adjustments and payments: the chart prompt (form A), the
// look-up and the name confirmation (form C), the date and the program's own entries (form B),
// one record appended to ARTRANS.DAT per accepted entry, Esc back to the menu.
//
// Each program describes what is its own through an EntryKind: the title on line 4, the items
// of form B after the date, and the transaction fields it sets.
#include <string>
#include <string_view>

#include "data/patients.h"
#include "data/records.h"
#include "runtime/failure.h"
#include "runtime/form.h"
#include "runtime/session.h"

namespace krv {

// What a program decides once form B has been accepted.
enum class EntryOutcome {
    write,  // the record is complete: append it
    again,  // a message was shown: back to the chart prompt, nothing written
    leave,  // end the run for the menu, nothing written
};

class EntryKind {
public:
    virtual ~EntryKind() = default;

    // The reverse-video title on line 4 and its column.
    virtual std::string_view title() const = 0;
    virtual int title_column() const = 0;
    // The confirmation prompt at line 19, column 30.
    virtual std::string_view confirm_prompt() const { return "CORRECT ONE? (Y/N):"; }

    // Opens and closes the program's own files (the loop opens the patient files and
    // ARTRANS.DAT). An open that fails ends the run with its report.
    virtual FileFailure open_files(Session&) { return {}; }
    virtual void close_files() {}

    // Adds the program's own items to form B, after the date on line 7.
    virtual void add_items(Form& form_b) = 0;
    // Before form B is shown again: the program's entries start empty.
    virtual void clear_entries() = 0;
    // After form B ended with a key other than Esc: sets the type, number, amount and
    // TRAN-BILLED-INS of `transaction` (the loop has set the charts and the date), or shows why
    // it cannot and says where the loop goes on.
    virtual EntryOutcome complete(Session& session, TransactionFields& transaction) = 0;
};

// Runs the loop until Esc, then transfers to KRV03000 (or ends as the missing-record message
// says).
void run_entry_loop(Session& session, EntryKind& kind);

// A message at (line, column), then "Press any key to continue" at 15,28 and one key at 16,40:
// how the entry programs tell that an entry was not accepted.
void show_entry_message(Terminal& term, int line, int column, std::string_view message);

}  // namespace krv
