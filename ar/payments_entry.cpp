// KRV03008: payments. The check number in place of the procedure, a positive amount, and
// whether an insurance company paid (TRAN_BILLED_INS "Y") or the patient did ("0").
#include <optional>

#include "ar/entry_loop.h"
#include "data/codec.h"
#include "data/layouts.h"
#include "runtime/screens.h"

namespace krv {

namespace {

constexpr Shape CHECK_NUMBER{5, 0, false};
constexpr Shape PAYMENT_AMOUNT{5, 2, false};

class Payments : public EntryKind {
public:
    std::string_view title() const override { return " PAYMENTS "; }
    int title_column() const override { return 36; }

    void add_items(Form& form) override {
        form.text(9, 14, "CHECK NUMBER:");
        check_ = &form.number(9, 28, CHECK_NUMBER);
        form.text(9, 44, "AMOUNT:");
        amount_ = &form.number(9, 52, PAYMENT_AMOUNT);
    }

    void clear_entries() override {
        check_->set_text("");
        amount_->set_text("");
    }

    EntryOutcome complete(Session& session, TransactionFields& transaction) override {
        std::int64_t amount = amount_->value();
        if (amount == 0) {
            // A payment of nothing is a typing slip.
            show_entry_message(session.term, 14, 29, "AMOUNT MAY NOT BE ZERO");
            return EntryOutcome::again;
        }
        std::optional<bool> from_insurance = ask_from_insurance(session.term);
        if (!from_insurance) return EntryOutcome::leave;
        transaction.type = '2';
        transaction.number = encode_unsigned(check_->value(), TRAN_NUMBER.length);
        transaction.amount = amount;
        transaction.billed_ins = *from_insurance ? 'Y' : '0';
        return EntryOutcome::write;
    }

private:
    // "INSURANCE PAYMENT? (Y/N):" with a one-key answer, asked again until it is Y or N (either
    // case), so that a slip of the finger never decides who paid. nullopt on Esc.
    static std::optional<bool> ask_from_insurance(Terminal& term) {
        term.put(11, 44, "INSURANCE PAYMENT? (Y/N):");
        YesNo answer = ask_yes_no(term, 11, 70, {.ask_again = true});
        if (answer.reply == YesNo::esc) return std::nullopt;
        return answer.reply == YesNo::yes;
    }

    EntryField* check_ = nullptr;
    EntryField* amount_ = nullptr;
};

void payments_entry(Session& session) {
    Payments payments;
    run_entry_loop(session, payments);
}

}  // namespace

KRV_PROGRAM("KRV03008", payments_entry, Use::entering);

}  // namespace krv
