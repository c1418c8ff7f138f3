// KRV03004: charges. Each charge names the procedure; an amount of zero takes its fee.
#include <optional>
#include <tuple>

#include "ar/entry_loop.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "runtime/screens.h"

namespace krv {

namespace {

constexpr Shape CHARGE_AMOUNT{5, 2, false};

// The procedure file stays open for the whole run, so each charge needs just one keyed read. Both
// field pointers are null until add_items runs; the entry loop calls it while being constructed,
// ahead of clear_entries and complete, which use them unchecked.
class Charges : public EntryKind {
public:
    explicit Charges(Session& session) : procedures_(procedure_file(session.dir())) {}

    std::string_view title() const override { return " CHARGES "; }
    int title_column() const override { return 36; }

    FileFailure open_files(Session&) override {  // only read
        Status s = procedures_.open(OpenMode::io);
        return s.ok() ? FileFailure{} : FileFailure{procedures_.name(), s};
    }
    void close_files() override { std::ignore = procedures_.close(); }

    void add_items(Form& form) override {
        form.text(9, 10, "PROCEDURE NUMBER:");
        procedure_ = &form.entry(9, 28, 5);
        form.text(9, 44, "AMOUNT:");
        amount_ = &form.number(9, 52, CHARGE_AMOUNT);
        form.text(11, 45, "(Enter zero for normal fee)");
    }

    void clear_entries() override {
        procedure_->set_text("");
        amount_->set_text("");
    }

    EntryOutcome complete(Session& session, TransactionFields& transaction) override {
        std::string procedure = procedure_->text();
        std::int64_t amount = amount_->value();
        std::string found;
        Status status = procedures_.read(procedure, found);
        // A number not in the file is an entry mistake and leads back to the chart prompt; another
        // failed read concerns the file itself, so it is reported and ends the run.
        if (status.invalid_key()) {
            show_entry_message(session.term, 14, 30, "PROCEDURE NOT ON FILE");
            return EntryOutcome::again;
        }
        if (!status.ok()) {
            file_error_report(session, PROCEDURE_FILE, status);
            return EntryOutcome::leave;
        }
        // The fee comes from the record just read: with 4500 in its fee field, an entry of 0 is
        // written as 4500. A fee that cannot be decoded refuses the entry rather than writing a
        // zero charge.
        if (amount == 0) {
            std::optional<std::int64_t> fee = unsigned_field(found, PROC_FEE);
            if (!fee) {
                damaged_record_report(session.term, PROCEDURE_FILE, procedure);
                return EntryOutcome::again;
            }
            amount = *fee;
        }
        // The transaction is changed only from here on, once the checks above have passed.
        transaction.type = '1';
        transaction.number = procedure;
        transaction.amount = amount;
        transaction.billed_ins = '0';
        return EntryOutcome::write;
    }

private:
    IndexedFile procedures_;
    EntryField* procedure_ = nullptr;
    EntryField* amount_ = nullptr;
};

void charges_entry(Session& session) {
    Charges charges(session);
    run_entry_loop(session, charges);
}

}  // namespace

KRV_PROGRAM("KRV03004", charges_entry, Use::entering);

}  // namespace krv
