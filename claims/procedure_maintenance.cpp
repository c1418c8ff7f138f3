// KRV01011: procedure maintenance. Adds, changes and removes the procedures of the fee schedule
// PROCEDUR.DAT: number, two description lines, the fee and the funded fee. The keys "00000" and
// "99999" are reserved and never procedures; removing a procedure asks first.
//
// Each change is one write, rewrite or delete of one record, so it is whole or not made; a change
// or a removal is made only over the procedure as it was shown.
#include <optional>
#include <string>
#include <tuple>

#include "common/options_screen.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/record.h"
#include "data/records.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV01000";
constexpr Shape NUMBER_SHAPE{5};
constexpr Shape FEE_SHAPE{4, 2};
constexpr std::string_view CHANGED_MEANWHILE = "PROCEDURE WAS CHANGED ON ANOTHER TERMINAL - SHOWN AS IT IS NOW";

enum class Purpose { add, change, remove };

// The blanks around each title are part of it: they widen the reverse-video band by one column on
// either side, and they count when title_band() centres it.
std::string_view title_of(Purpose purpose) {
    switch (purpose) {
        case Purpose::add: return " ADD A PROCEDURE ";
        case Purpose::change: return " CHANGE A PROCEDURE ";
        case Purpose::remove: return " REMOVE A PROCEDURE ";
    }
    return {};
}

// The title band of every screen of the program.
Form& title_band(Form& form, Purpose purpose) {
    add_product_title(form.clear_first());
    std::string_view title = title_of(purpose);
    form.text(3, 41 - static_cast<int>(title.size()) / 2, title, REVERSE);
    return add_key_legend(form, 24, {{1, "F1", "PROCEDURE MENU"}, {70, "ESC", "EXIT"}});
}

// The entry fields of the procedure screen.
struct ProcedureScreen {
    // Point into the Form that made them and are not owned here, so the Form must outlive this
    // struct.
    EntryField *desc_1, *desc_2, *fee, *funded_fee;

    // False when a fee of the record is not digits.
    bool fill(std::string_view record) const {
        std::optional<std::int64_t> f = unsigned_field(record, PROC_FEE);
        std::optional<std::int64_t> ff = unsigned_field(record, PROC_FUNDED_FEE);
        if (!f || !ff) return false;
        desc_1->set_text(get(record, PROC_DESC_1));
        desc_2->set_text(get(record, PROC_DESC_2));
        fee->set_value(*f);
        funded_fee->set_value(*ff);
        return true;
    }
    std::string record(std::string_view number) const {
        return procedure_record({.number = std::string(number),
                                 .desc_1 = desc_1->text(),
                                 .desc_2 = desc_2->text(),
                                 .fee = fee->value(),
                                 .funded_fee = funded_fee->value()});
    }
};

void number_line(Form& form, std::string_view number) {
    form.text(6, 20, "PROCEDURE NUMBER: ").text(6, 38, number, HIGHLIGHT);
}

// Each label is placed so that its trailing blank falls in column 37 and the value starts in
// column 38: "FEE: " is 5 long and starts at 33, "FUNDED FEE: " is 12 long and starts at 26.
void description_labels(Form& form) {
    form.text(8, 18, "DESCRIPTION LINE 1: ")
        .text(9, 18, "DESCRIPTION LINE 2: ")
        .text(11, 33, "FEE: ")
        .text(12, 26, "FUNDED FEE: ");
}

ProcedureScreen procedure_screen(Form& form, Purpose purpose, std::string_view number) {
    title_band(form, purpose);
    number_line(form, number);
    description_labels(form);
    ProcedureScreen s;
    s.desc_1 = &form.entry(8, 38, 24);
    s.desc_2 = &form.entry(9, 38, 24);
    s.fee = &form.number(11, 38, FEE_SHAPE);
    s.funded_fee = &form.number(12, 38, FEE_SHAPE);
    if (purpose == Purpose::change) add_key_legend(form, 24, {{46, "F6", "END CHANGES"}});
    return s;
}

// A fee as the remove screen shows it; the bytes as they stand when they are not digits.
std::string shown_fee(std::string_view record, Field f) {
    std::optional<std::int64_t> fee = unsigned_field(record, f);
    return fee ? zero_suppressed(*fee, FEE_SHAPE) : std::string(get(record, f));
}

class ProcedureMaintenance {
public:
    explicit ProcedureMaintenance(Session& session)
        : session_(session), term_(session.term), procedures_(procedure_file(session.dir())) {}

    void run();

private:
    enum class Next { options, leave, fatal };
    // The outcome of choose(). A number that was accepted has five digits, so an empty one can
    // safely mean that none was chosen; `next` counts only in that case.
    struct Chosen {
        Next next = Next::options;
        std::string number;  // empty when none was chosen: the program goes on at `next`
        std::string record;  // change and remove: the procedure found
        static Chosen none(Next next) {
            Chosen c;
            c.next = next;
            return c;
        }
    };

    // What a change made over the procedure shown came to: where the program goes on, or (none)
    // the procedure as another terminal changed it meanwhile.
    struct Change {
        std::optional<Next> next;
        std::string now;
    };

    Next options();
    Chosen choose(Purpose purpose);
    bool without_description(const ProcedureScreen& screen);
    Change change_if_unchanged(const std::string& number, const std::string& shown, const std::string& record);
    void show_remove_screen(const std::string& number, const std::string& record);
    Next add();
    Next change();
    Next remove();
    Next failed(Status status);
    void show_message(std::string_view message);

    Session& session_;
    Terminal& term_;
    IndexedFile procedures_;
};

// Leaving closes the file before control passes to the menu, and a failed close ends the run
// instead of transferring.
void ProcedureMaintenance::run() {
    if (Status s = procedures_.open(OpenMode::io); !s.ok()) {
        end_run_on(session_, {procedures_.name(), s});
        return;
    }
    Next next = Next::options;
    while (next == Next::options) next = options();
    // failed() has already reported the error and closed the file, so neither is done again and
    // there is no transfer to the menu.
    if (next == Next::fatal) return;
    if (Status s = procedures_.close(); !s.ok()) {
        end_run_on(session_, {procedures_.name(), s});
        return;
    }
    session_.transfer(MENU);
}

ProcedureMaintenance::Next ProcedureMaintenance::options() {
    static constexpr Option OPTIONS[] = {{" A ", "ADD A PROCEDURE"},
                                         {" C ", "CHANGE A PROCEDURE"},
                                         {" R ", "REMOVE A PROCEDURE"}};
    const char choice = choose_option(term_, {" PROCEDURE MAINTENANCE ", 29, 24, 29, OPTIONS});
    if (choice == 0) return Next::leave;
    switch (choice) {
        case 'A':
        case 'a': return add();
        case 'C':
        case 'c': return change();
        case 'R':
        case 'r': return remove();
        // A choice without a case of its own just brings the options up again.
        default: return Next::options;
    }
}

// The procedure number, asked until it is one the purpose can take: not on file to add, on
// file to change or remove; never a reserved key.
ProcedureMaintenance::Chosen ProcedureMaintenance::choose(Purpose purpose) {
    for (;;) {
        // A new form on each pass starts with an empty entry and clears the screen, which also
        // wipes the message left by the pass before.
        Form form;
        title_band(form, purpose).text(6, 20, "PROCEDURE NUMBER: ");
        EntryField& entry = form.number(6, 38, NUMBER_SHAPE);
        int code = form.show_and_accept(term_);
        if (code == KEY_ESC) return Chosen::none(Next::leave);
        if (code == KEY_F1) return Chosen::none(Next::options);
        Chosen chosen;
        // The key is the number at full width with leading zeros: 7 becomes "00007", and 0 becomes
        // "00000", which the next test refuses.
        chosen.number = encode_unsigned(entry.value(), NUMBER_SHAPE.integer_digits);
        if (is_reserved_procedure(chosen.number)) {
            show_message("00000 AND 99999 ARE RESERVED: NOT PROCEDURE NUMBERS");
            continue;
        }
        Status s = procedures_.read(chosen.number, chosen.record);
        // Must come before the purpose tests: they take any status that is not ok to mean "not on
        // file", which would hide a real read error.
        if (s.hard_error()) return Chosen::none(failed(s));
        if (purpose == Purpose::add && s.ok()) {
            show_message("PROCEDURE " + chosen.number + " IS ALREADY ON FILE");
            continue;
        }
        if (purpose != Purpose::add && !s.ok()) {
            show_message("PROCEDURE " + chosen.number + " IS NOT ON FILE");
            continue;
        }
        return chosen;
    }
}

ProcedureMaintenance::Next ProcedureMaintenance::add() {
    Chosen chosen = choose(Purpose::add);
    if (chosen.number.empty()) return chosen.next;
    Form form;
    ProcedureScreen screen = procedure_screen(form, Purpose::add, chosen.number);
    screen.fill(procedure_record({.number = chosen.number}));
    form.show(term_);
    for (;;) {
        int code = form.accept(term_);
        if (code == KEY_ESC) return Next::leave;
        if (code == KEY_F1) return Next::options;
        if (!without_description(screen)) break;
    }
    Status s = procedures_.write(screen.record(chosen.number));
    if (s == status::duplicate) {
        show_message("PROCEDURE " + chosen.number + " IS ALREADY ON FILE");
        return Next::options;
    }
    return s.ok() ? Next::options : failed(s);
}

// A procedure without its first description line would print as a blank claim line while its
// fee is charged: it is refused, and the screen stays with what was typed.
bool ProcedureMaintenance::without_description(const ProcedureScreen& screen) {
    if (screen.desc_1->text().find_first_not_of(' ') != std::string::npos) return false;
    show_message("DESCRIPTION LINE 1 MUST BE GIVEN");
    return true;
}

ProcedureMaintenance::Next ProcedureMaintenance::change() {
    Chosen chosen = choose(Purpose::change);
    if (chosen.number.empty()) return chosen.next;
    Form form;
    ProcedureScreen screen = procedure_screen(form, Purpose::change, chosen.number);
    std::string shown = chosen.record;
    if (!screen.fill(shown)) {
        damaged_record_report(term_, PROCEDURE_FILE, chosen.number);
        return Next::options;
    }
    form.show(term_);
    for (;;) {
        int code = form.accept(term_);
        if (code == KEY_ESC) return Next::leave;
        if (code == KEY_F1) return Next::options;
        if (code != KEY_RETURN && code != KEY_F6) {
            form.show(term_);
            continue;
        }
        if (without_description(screen)) continue;
        Change made = change_if_unchanged(chosen.number, shown, screen.record(chosen.number));
        if (made.next) return *made.next;
        shown = made.now;
        if (!screen.fill(shown)) {
            damaged_record_report(term_, PROCEDURE_FILE, chosen.number);
            return Next::options;
        }
        form.show(term_);
        show_message(CHANGED_MEANWHILE);
    }
}

// Rewrites the procedure (or removes it, when `record` is empty) only when it is still the one
// shown: it is read again inside a held change, which has the file's write lock. When another
// terminal changed it meanwhile, nothing is written and `now` is the procedure as it is now; when
// another terminal removed it, that is said and the options come back.
ProcedureMaintenance::Change ProcedureMaintenance::change_if_unchanged(const std::string& number,
                                                                       const std::string& shown,
                                                                       const std::string& record) {
    Change made;
    procedures_.hold_changes();
    Status s = procedures_.read(number, made.now);
    if (s.not_found()) {
        procedures_.rollback();
        if (!record.empty()) show_message("PROCEDURE " + number + " WAS REMOVED ON ANOTHER TERMINAL");
        made.next = Next::options;
        return made;
    }
    if (s.ok() && made.now != shown) {
        procedures_.rollback();
        return made;
    }
    if (s.ok()) s = record.empty() ? procedures_.remove(number) : procedures_.rewrite(record);
    if (s.ok()) s = procedures_.commit();
    if (!s.ok()) procedures_.rollback();
    made.next = s.ok() ? Next::options : failed(s);
    return made;
}

void ProcedureMaintenance::show_remove_screen(const std::string& number, const std::string& record) {
    Form form;
    title_band(form, Purpose::remove);
    number_line(form, number);
    description_labels(form);
    form.text(8, 38, get(record, PROC_DESC_1))
        .text(9, 38, get(record, PROC_DESC_2))
        .text(11, 38, shown_fee(record, PROC_FEE))
        .text(12, 38, shown_fee(record, PROC_FUNDED_FEE))
        .text(15, 25, "REMOVE THIS PROCEDURE?", HIGHLIGHT)
        .text(15, 48, "(Y/N)", HIGHLIGHT_BLINK);
    form.show(term_);
}

ProcedureMaintenance::Next ProcedureMaintenance::remove() {
    Chosen chosen = choose(Purpose::remove);
    if (chosen.number.empty()) return chosen.next;
    std::string shown = chosen.record;
    show_remove_screen(chosen.number, shown);
    for (;;) {
        YesNo answer = ask_yes_no(term_, 15, 54, {.bell = true, .ask_again = true});
        if (answer.reply == YesNo::esc) return Next::leave;
        if (answer.reply != YesNo::yes) return Next::options;
        Change made = change_if_unchanged(chosen.number, shown, "");
        if (made.next) return *made.next;
        shown = made.now;
        show_remove_screen(chosen.number, shown);
        show_message(CHANGED_MEANWHILE);
    }
}

// A hard error on the procedure file: the file-error report, and the run ends.
ProcedureMaintenance::Next ProcedureMaintenance::failed(Status status) {
    end_run_on(session_, {procedures_.name(), status});
    std::ignore = procedures_.close();
    return Next::fatal;
}

// Writes straight to the terminal over the form in place, centred on column 41. The pause keeps
// the text readable, because the next screen clears it.
void ProcedureMaintenance::show_message(std::string_view message) {
    term_.bell();
    term_.put(18, 41 - static_cast<int>(message.size()) / 2, message, HIGHLIGHT_BLINK);
    session_.pause(3);
}

void procedure_maintenance(Session& session) {
    ProcedureMaintenance program(session);
    program.run();
}

}  // namespace

// Registered as entering because it updates the file; the listing, which only reads it, is
// registered as looking.
KRV_PROGRAM("KRV01011", procedure_maintenance, Use::entering);

}  // namespace krv
