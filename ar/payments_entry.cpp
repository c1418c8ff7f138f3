// KRV03008: payments. The check number in place of the procedure, a positive amount, and
// whether an insurance company paid (TRAN_BILLED_INS "Y") or the patient did ("0").
#include "ar/entry_loop.h"
#include "data/codec.h"
#include "data/layouts.h"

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

    EntryOutcome complete(Session& session, std::string& record) override {
        std::int64_t amount = amount_->value();
        if (amount == 0) {
            // A payment of nothing is a typing slip.
            show_entry_message(session.term, 14, 29, "AMOUNT MAY NOT BE ZERO");
            return EntryOutcome::again;
        }
        int code = KEY_RETURN;
        bool from_insurance = false;
        if (!ask_insurance(session.term, code, from_insurance)) return EntryOutcome::leave;
        put(record, TRAN_TYPE, "2");
        put_unsigned(record, TRAN_NUMBER, check_->value());
        put_signed(record, TRAN_AMOUNT, amount);
        put(record, TRAN_BILLED_INS, from_insurance ? "Y" : "0");
        return EntryOutcome::write;
    }

private:
    // "INSURANCE PAYMENT? (Y/N):" with a one-key answer: Y or y is a payment from an
    // insurance company, any other key one from the patient. False on Esc.
    static bool ask_insurance(Terminal& term, int& code, bool& from_insurance) {
        Form question;
        question.auto_complete().text(11, 44, "INSURANCE PAYMENT? (Y/N):").bell();
        EntryField& answer = question.entry(11, 70, 1);
        code = question.show_and_accept(term);
        if (code == KEY_ESC) return false;
        char c = answer.text()[0];
        from_insurance = c == 'Y' || c == 'y';
        return true;
    }

    EntryField* check_ = nullptr;
    EntryField* amount_ = nullptr;
};

void payments_entry(Session& session) {
    Payments payments;
    run_entry_loop(session, payments);
}

}  // namespace

KRV_PROGRAM("KRV03008", payments_entry);

}  // namespace krv
