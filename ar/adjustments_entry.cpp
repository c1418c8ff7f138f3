// KRV03001: adjustments. A signed amount, written whatever it is (zero included).
#include "ar/entry_loop.h"
#include "data/codec.h"
#include "data/layouts.h"

namespace krv {

namespace {

constexpr Shape ADJUSTMENT_AMOUNT{5, 2, true};

// run_entry_loop drives the entry through these overrides. add_items has to come before
// clear_entries and complete, which use amount_ without testing it for null.
class Adjustments : public EntryKind {
public:
    std::string_view title() const override { return " ADJUSTMENTS "; }
    int title_column() const override { return 34; }
    std::string_view confirm_prompt() const override { return "CORRECT ONE? (Y/N): "; }

    void add_items(Form& form) override {
        form.text(9, 44, "AMOUNT:");
        amount_ = &form.number(9, 52, ADJUSTMENT_AMOUNT);
    }

    void clear_entries() override { amount_->set_text(""); }

    // The aging report and the balance look-up add the amount of a type '3' record, so the sign
    // decides the direction: -5.00 on a balance of 20.00 leaves 15.00.
    EntryOutcome complete(Session&, TransactionFields& transaction) override {
        transaction.type = '3';
        transaction.number = "00000";
        transaction.amount = amount_->value();
        transaction.billed_ins = '0';
        return EntryOutcome::write;
    }

private:
    EntryField* amount_ = nullptr;
};

void adjustments_entry(Session& session) {
    Adjustments adjustments;
    run_entry_loop(session, adjustments);
}

}  // namespace

KRV_PROGRAM("KRV03001", adjustments_entry, Use::entering);

}  // namespace krv
