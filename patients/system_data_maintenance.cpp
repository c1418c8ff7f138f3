// KRV02004: the system data maintenance. One screen shows the practice's data of STATIC.DAT,
// the five yes/no options and the nine recall field names, all changed in place; a window
// changes the passwords behind the master password, and a box the print-statement-counts
// flag. Changes stay in memory until they are saved, which writes all three records.
//
// The stored passwords are never shown, and nothing typed into a password entry is echoed.
// Saving writes a new file that takes the old one's place in one rename, so STATIC.DAT is
// never half written or missing; a save that fails gets the file-error report, leaves the old
// file as it was and comes back to the screen with the changes still in hand.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/system_data.h"
#include "patients/utility_screens.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {
namespace {

constexpr std::string_view MENU = "KRV02000";
constexpr Field PHONE_AREA{25, 3};
constexpr Field PHONE_EXCHANGE{28, 3};
constexpr Field PHONE_LINE{31, 4};
constexpr std::array<int, 9> NAME_LINES{21, 21, 21, 21, 21, 22, 22, 22, 22};
constexpr std::array<int, 9> NAME_COLUMNS{4, 19, 34, 49, 64, 4, 19, 34, 49};

// A yes/no answer on screen and the position of record 2 it is kept in.
struct Answer {
    Field stored;
    int line;
    std::string_view question;
    char shown = ' ';
};

// How a password window ended: Esc, or F1 with the right current master password.
enum class WindowEnd { esc, done };

class SystemDataMaintenance {
public:
    explicit SystemDataMaintenance(Session& session) : session_(session), term_(session.term) {}

    void run() {
        // A missing file, or one of fewer records, gives blank fields and is created by the save.
        // One that cannot be read (cut inside a record, unreadable) is reported first, so that the
        // blank screen is not taken for the office's data.
        if (Status s = read_system_data(session_.dir(), 3, data_); s.hard_error() && !(s == status::missing_file))
            file_error_report(session_, SYSTEM_FILE, s);
        shown_ = data_.records;
        take_answers();
        for (;;) {
            int code = main_screen();
            if (code == KEY_ESC) return leave();
            apply_answers();
            if (code == KEY_F1) {
                passwords_window();
            } else if (code == KEY_F2) {
                if (saved()) return leave();
            } else if (code == KEY_F7) {
                statement_counts_box();
            } else if (passwords_window() == WindowEnd::esc) {
                if (saved()) return leave();
            }
        }
    }

private:
    std::string& identity() { return data_.records[0]; }
    std::string& options() { return data_.records[1]; }
    std::string& field_names() { return data_.records[2]; }

    static bool is_billing_interface(const Answer& a) { return a.stored.position == SYS_BILLING_INTERFACE.position; }

    // The billing interface is stored as "X" (on) or "O" (off) and shown as "Y" or "N".
    void take_answers() {
        for (Answer& a : answers_) {
            std::string_view stored = get(options(), a.stored);
            a.shown = is_billing_interface(a) ? (stored == "X" ? 'Y' : 'N') : stored[0];
        }
    }

    // "Y"/"y" and "N"/"n" are stored upper case (the billing interface as "X" and "O");
    // any other answer leaves the stored value as it was.
    void apply_answers() {
        for (const Answer& a : answers_) {
            const bool interface = is_billing_interface(a);
            if (a.shown == 'Y' || a.shown == 'y') put(options(), a.stored, interface ? "X" : "Y");
            if (a.shown == 'N' || a.shown == 'n') put(options(), a.stored, interface ? "O" : "N");
        }
    }

    void draw_main_frame() {
        term_.clear();
        draw_frame(term_, 1, 1, 25, 80);
        draw_divider(term_, 11, 1, 80);
        draw_divider(term_, 19, 1, 80);
    }

    // The main screen's form and where each of its entries is kept.
    struct MainForm {
        struct TextEntry {
            EntryField* field;
            std::string* record;
            Field stored;
        };
        Form form;
        std::vector<TextEntry> texts;
        std::array<EntryField*, 3> phone{};
        std::array<EntryField*, 5> answers{};
    };

    // The main screen filled with the current values, and what was entered taken back into
    // the records. Returns the key code that ended the entry.
    int main_screen() {
        draw_main_frame();
        MainForm main;
        fill_main_form(main);
        main.form.show(term_);
        if (!message_.empty()) {
            term_.bell();
            term_.put(23, 41 - static_cast<int>(message_.size()) / 2, message_, HIGHLIGHT_BLINK);
            message_.clear();
        }
        int code = main.form.accept(term_);
        take_back(main);
        return code;
    }

    void fill_main_form(MainForm& main) {
        Form& form = main.form;
        form.text(2, 28, title_band(25), HIGHLIGHT).text(3, 28, "    STATIC FILE DATA     ", HIGHLIGHT);
        auto text_entry = [&](int line, std::string_view label, std::string& record, Field stored) {
            form.text(line, 2, label);
            EntryField& field = form.entry(line, 36, static_cast<int>(stored.length));
            field.set_text(get(record, stored));
            main.texts.push_back({&field, &record, stored});
        };
        text_entry(5, "              Dentist Name:       ", identity(), SYS_DENTIST_NAME);
        text_entry(6, "              Address:            ", identity(), SYS_DENTIST_ADDRESS);
        text_entry(7, "              City/State/Zip:     ", identity(), SYS_DENTIST_CITY);
        form.text(8, 2, "              Telephone Number:   (");
        main.phone[0] = &phone_entry(form, 37, PHONE_AREA);
        form.text(8, 40, ") ");
        main.phone[1] = &phone_entry(form, 42, PHONE_EXCHANGE);
        form.text(8, 45, "-");
        main.phone[2] = &phone_entry(form, 46, PHONE_LINE);
        text_entry(9, "              Taxpayer ID Number: ", options(), SYS_TAXPAYER_ID);
        text_entry(10, "              License Number:     ", options(), SYS_LICENSE);
        for (std::size_t i = 0; i < answers_.size(); ++i) {
            form.text(answers_[i].line, 2, answers_[i].question);
            main.answers[i] = &form.entry(answers_[i].line, 70, 1);
            main.answers[i]->set_text(std::string(1, answers_[i].shown));
        }
        form.text(17, 2, "  (Note: zero balance statements are printed only for the month in            ");
        form.text(18, 2, "         which the balance goes to zero)                                      ");
        form.text(20, 2, "Default field names:");
        for (int n = 1; n <= 9; ++n) {
            EntryField& name = form.entry(NAME_LINES[n - 1], NAME_COLUMNS[n - 1], 10);
            name.set_text(get(field_names(), sys_field_name(n)));
            main.texts.push_back({&name, &field_names(), sys_field_name(n)});
        }
        form.text(24, 4, "F1 -", HIGHLIGHT).text(24, 9, "UPDATE PASSWORDS", HIGHLIGHT);
        form.text(24, 31, "F2 -").text(24, 36, "SAVE AND EXIT", HIGHLIGHT);
        form.text(24, 53, "Esc -").text(24, 59, "EXIT WITHOUT SAVING", HIGHLIGHT);
    }

    // The texts and the telephone go back into the records; the answers are kept as typed.
    void take_back(const MainForm& main) {
        for (const MainForm::TextEntry& t : main.texts) put(*t.record, t.stored, t.field->text());
        put_unsigned(options(), PHONE_AREA, main.phone[0]->value());
        put_unsigned(options(), PHONE_EXCHANGE, main.phone[1]->value());
        put_unsigned(options(), PHONE_LINE, main.phone[2]->value());
        for (std::size_t i = 0; i < answers_.size(); ++i) answers_[i].shown = main.answers[i]->text()[0];
    }

    EntryField& phone_entry(Form& form, int column, Field part) {
        EntryField& field = form.number(8, column, Shape{static_cast<int>(part.length)}).digits();
        field.set_value(unsigned_field(options(), part, true).value_or(0));
        return field;
    }

    // The passwords window, until Esc, or F1 with the right current master password (which
    // stores every new password not left blank).
    WindowEnd passwords_window() {
        const Terminal::ScreenCopy under = term_.save_screen();
        for (;;) {
            int code = show_passwords_window();
            if (code == KEY_ESC) {
                term_.restore_screen(under);
                return WindowEnd::esc;
            }
            if (code != KEY_F1) continue;
            if (entries_.current_master != get(options(), SYS_MASTER_PASSWD)) {
                invalid_master_password();
                continue;
            }
            store_if_given(SYS_AR_PASSWD, entries_.receivable);
            store_if_given(SYS_MASTER_PASSWD, entries_.new_master);
            store_if_given(SYS_DELETE_PASSWD, entries_.delete_records);
            term_.restore_screen(under);
            return WindowEnd::done;
        }
    }

    void store_if_given(Field password, const std::string& entered) {
        if (entered != std::string(entered.size(), ' ')) put(options(), password, entered);
    }

    int show_passwords_window() {
        clear_box(5, 11, 18, 69);
        draw_frame(term_, 5, 11, 18, 69);
        term_.put(5, 35, " PASSWORDS ");
        Form form;
        form.text(8, 26, "ACCOUNTS RECEIVABLE");
        EntryField& receivable = form.password(8, 52, 8);
        form.text(10, 26, "DELETE RECORDS     ");
        EntryField& delete_records = form.password(10, 52, 8);
        form.text(12, 26, "MASTER PASSWORD");
        EntryField& new_master = form.password(12, 52, 8);
        form.text(14, 26, "CURRENT MASTER PASSWORD");
        EntryField& current_master = form.password(14, 52, 8);
        form.text(15, 26, "  (TO VALIDATE)               ");
        EntryField& unused = form.entry(15, 56, 1);
        form.text(17, 15, "F1 - ").text(17, 20, "DONE").text(17, 51, "Esc - ").text(17, 57, "EXIT");
        receivable.set_text(entries_.receivable);
        delete_records.set_text(entries_.delete_records);
        new_master.set_text(entries_.new_master);
        current_master.set_text(entries_.current_master);
        unused.set_text(entries_.unused);
        int code = form.show_and_accept(term_);
        entries_.receivable = receivable.text();
        entries_.delete_records = delete_records.text();
        entries_.new_master = new_master.text();
        entries_.current_master = current_master.text();
        entries_.unused = unused.text();
        return code;
    }

    void invalid_master_password() {
        const Terminal::ScreenCopy under = term_.save_screen();
        clear_box(15, 16, 20, 64);
        draw_frame(term_, 15, 16, 20, 64);
        term_.put(16, 28, "INVALID MASTER PASSWORD", HIGHLIGHT_BLINK);
        term_.put(18, 28, "Press any key to continue");
        term_.bell();
        accept_char(term_, 19, 39);
        term_.restore_screen(under);
    }

    void statement_counts_box() {
        clear_box(7, 16, 15, 65);
        draw_frame(term_, 7, 16, 15, 65);
        Form form;
        form.auto_complete();
        form.text(8, 19, "        PRINT STATEMENTS COUNTS:            ");
        form.bell();
        EntryField& flag = form.entry(10, 38, 1);
        flag.set_text(get(options(), SYS_STATEMENT_COUNTS));
        form.text(12, 19, "       ANY CHARACTER = PRINT                ");
        form.text(13, 19, "               SPACE = DO NOT PRINT         ");
        form.show_and_accept(term_);
        put(options(), SYS_STATEMENT_COUNTS, flag.text());
    }

    void clear_box(int top, int left, int bottom, int right) {
        for (int line = top; line <= bottom; ++line) term_.put(line, left, std::string(right - left + 1, ' '));
    }

    // Saves the three records. False when the file could not be written: the old one stays, and the screen
    // comes back with the changes. Nothing is saved over a change made since the data was shown
    // (another terminal's save, a period close): the screen comes back with the data as it is
    // now, and the operator makes the changes again over it.
    //
    // The screens are shown with the other desks working; the save takes the files alone for
    // its moment (a period close or another save cannot come between the read and the write).
    // When they cannot be had (the operator gave up the wait), the screen comes back with the
    // changes still in hand.
    bool saved() {
        if (!session_.take_files_alone()) return false;
        SystemData now;
        // A file that cannot be read now is reported, and nothing is written over it (the
        // records not read would be saved as blanks).
        if (Status s = read_system_data(session_.dir(), 3, now); s.hard_error() && !(s == status::missing_file)) {
            session_.share_files_again();
            file_error_report(session_, SYSTEM_FILE, s);
            return false;
        }
        if (now.records != shown_) {
            session_.share_files_again();
            data_ = now;
            shown_ = now.records;
            take_answers();
            message_ = "SYSTEM DATA WAS CHANGED ON ANOTHER TERMINAL - SHOWN AS IT IS NOW";
            return false;
        }
        Status s = write_system_data(session_.dir(), data_);
        session_.share_files_again();
        if (s.ok()) return true;
        file_error_report(session_, SYSTEM_FILE, s);
        return false;
    }

    void leave() { session_.transfer(MENU); }

    struct PasswordEntries {
        std::string receivable = std::string(8, ' '), delete_records = std::string(8, ' '),
                    new_master = std::string(8, ' '), current_master = std::string(8, ' '), unused = " ";
    };

    Session& session_;
    Terminal& term_;
    SystemData data_;
    std::array<std::string, 3> shown_;  // the records as they stood when the screen was first shown
    std::string message_;               // shown on line 23 of the next main screen
    PasswordEntries entries_;
    std::array<Answer, 5> answers_{{
        {SYS_PREPRINTED_CLAIMS, 12, " Are you using pre-printed (with your name) insurance forms? (Y/N)  "},
        {SYS_PREPRINTED_STATEMENTS, 13, " Are you using pre-printed (with your name) statement forms? (Y/N)  "},
        {SYS_BILLING_HISTORY, 14, " Do you wish to maintain billing history files? (Y/N)               "},
        {SYS_BILLING_INTERFACE, 15, " Do you wish to have the billing interface turned on? (Y/N)         "},
        {SYS_ZERO_BALANCE, 16, " Do you wish to print any zero balance statements? (Y/N)            "},
    }};
};

void system_data_maintenance(Session& session) { SystemDataMaintenance(session).run(); }

}  // namespace

KRV_PROGRAM("KRV02004", system_data_maintenance, Use::entering);

}  // namespace krv
