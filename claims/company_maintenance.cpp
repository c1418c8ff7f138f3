// KRV01006: insurance company maintenance. Adds companies to INSCO.DAT under the next company
// number and changes their name, address and telephone; companies are never deleted.
//
// The header's last company number is written in the same atomic change as each company added,
// so a run that ends abnormally never hands a number out twice. Company numbers stop at 999:
// the patient record holds them in three digits.
#include <cstdint>
#include <optional>
#include <string>

#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/record.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::uint32_t HEADER_RECORD = 1;
constexpr std::int64_t HIGHEST_COMPANY = 999;
constexpr Shape COMPANY_SHAPE{3};
constexpr std::string_view MENU = "KRV01000";

std::uint32_t record_of(std::int64_t company) { return static_cast<std::uint32_t>(company + 1); }

// The entry fields of the company screen and the record fields they hold.
struct CompanyScreen {
    struct Text {
        EntryField* entry;
        Field field;
    };
    Text texts[5];
    Text numbers[5];

    // False when a number field of the record is not digits.
    bool fill(std::string_view record) const {
        for (const Text& t : texts) t.entry->set_text(get(record, t.field));
        for (const Text& t : numbers) {
            std::optional<std::int64_t> value = unsigned_field(record, t.field);
            if (!value) return false;
            t.entry->set_value(*value);
        }
        return true;
    }
    void store(std::string& record) const {
        for (const Text& t : texts) put(record, t.field, t.entry->text());
        for (const Text& t : numbers) put_unsigned(record, t.field, t.entry->value());
    }
};

enum class Purpose { add, change };

CompanyScreen company_screen(Form& form, Purpose purpose, std::int64_t company) {
    bool add = purpose == Purpose::add;
    form.clear_first()
        .text(1, add ? 28 : 29, add ? "ADD NEW INSURANCE COMPANY" : "CHANGE INSURANCE COMPANY", HIGHLIGHT)
        .text(3, 30, "COMPANY NUMBER")
        .text(3, 45, zero_suppressed(company, COMPANY_SHAPE))
        .text(6, 27, "COMPANY NAME:")
        .text(7, 24, "COMPANY ADDRESS:")
        .text(8, 14, "(OPTIONAL) SECOND ADDRESS:")
        .text(9, 35, "CITY:")
        .text(10, 34, "STATE:")
        .text(11, 31, "ZIP-CODE:")
        .text(11, 46, "-")
        .text(12, 23, "TELEPHONE NUMBER: (   )    -");
    LegendKey end = add ? LegendKey{1, "F1", "INS CO MENU"} : LegendKey{46, "F6", "END CHANGES"};
    add_key_legend(form, 23, {end, {70, "ESC", "EXIT"}}, HIGHLIGHT);
    CompanyScreen s{};
    s.texts[0] = {&form.entry(6, 41, 30), INS_NAME};
    s.texts[1] = {&form.entry(7, 41, 30), INS_ADDRESS_1};
    s.texts[2] = {&form.entry(8, 41, 30), INS_ADDRESS_2};
    s.texts[3] = {&form.entry(9, 41, 20), INS_CITY};
    s.texts[4] = {&form.entry(10, 41, 2), INS_STATE};
    s.numbers[0] = {&form.number(11, 41, Shape{5}).digits(), INS_ZIP};
    s.numbers[1] = {&form.number(11, 47, Shape{4}).digits(), INS_ZIP_EXT};
    s.numbers[2] = {&form.number(12, 42, Shape{3}).digits(), INS_AREA_CODE};
    s.numbers[3] = {&form.number(12, 47, Shape{3}).digits(), INS_EXCHANGE};
    s.numbers[4] = {&form.number(12, 51, Shape{4}).digits(), INS_LINE};
    return s;
}

class CompanyMaintenance {
public:
    explicit CompanyMaintenance(Session& session)
        : session_(session), term_(session.term), companies_(company_file(session.dir())) {}

    void run();

private:
    enum class Next { options, end, fatal };
    enum class Saved { yes, changed_meanwhile, failed };

    bool read_header();
    Next options();
    Next add();
    Next change();
    char accept_option();
    void show_options();
    bool add_company(std::int64_t company, std::string_view record);
    bool unnamed(std::string_view record);
    std::int64_t highest_company_from(std::int64_t company);
    Saved save_change(std::int64_t company, const std::string& shown, std::string& record);
    void show_message(std::string_view message);
    void show_not_on_file(std::int64_t company);
    void show_no_more_numbers();
    Next file_error(Status status);
    void end();

    Session& session_;
    Terminal& term_;
    RelativeFile companies_;
    std::string header_;
    std::int64_t last_number_ = 0;
};

void CompanyMaintenance::run() {
    if (!read_header()) return;
    Next next = Next::options;
    while (next == Next::options) next = options();
    if (next == Next::end) end();
}

// The header holds the last company number handed out; without it nothing can be added.
bool CompanyMaintenance::read_header() {
    Status s = companies_.open(OpenMode::io);
    if (s.ok()) s = companies_.read(HEADER_RECORD, header_);
    if (!s.ok()) {
        file_error(s);
        session_.end_run(FATAL_END);
        return false;
    }
    std::optional<std::int64_t> last = unsigned_field(header_, INS_LAST_NUMBER);
    if (!last) {
        end_run_on(session_, FileFailure::damaged(COMPANY_FILE, encode_record_number(HEADER_RECORD)));
        return false;
    }
    last_number_ = *last;
    return true;
}

void CompanyMaintenance::show_options() {
    Form form;
    form.clear_first()
        .text(1, 28, "INSURANCE COMPANY OPTIONS")
        .text(5, 20, " A ", HIGHLIGHT)
        .text(5, 25, "ADD NEW INSURANCE COMPANY")
        .text(7, 20, " C ", HIGHLIGHT)
        .text(7, 25, "CHANGE INSURANCE COMPANY INFORMATION")
        .text(12, 32, "SELECTION")
        .text(24, 70, "ESC-EXIT", REVERSE);
    form.show(term_);
}

// The selection typed, or 0 for Esc.
char CompanyMaintenance::accept_option() {
    Form form;
    form.auto_complete();
    EntryField& selection = form.entry(12, 42, 1);
    if (form.accept(term_) == KEY_ESC) return 0;
    return selection.text()[0];
}

CompanyMaintenance::Next CompanyMaintenance::options() {
    show_options();
    switch (accept_option()) {
        case 0: return Next::end;
        case 'A':
        case 'a': return add();
        case 'C':
        case 'c': return change();
        default: return Next::options;
    }
}

CompanyMaintenance::Next CompanyMaintenance::add() {
    for (;;) {
        if (last_number_ >= HIGHEST_COMPANY) {
            show_no_more_numbers();
            return Next::options;
        }
        std::int64_t company = last_number_ + 1;
        std::string record = new_company_record();
        Form form;
        CompanyScreen screen = company_screen(form, Purpose::add, company);
        screen.fill(record);
        form.show(term_);
        for (;;) {
            int code = form.accept(term_);
            if (code == KEY_ESC) return Next::end;
            if (code == KEY_F1) return Next::options;
            screen.store(record);
            if (!unnamed(record)) break;
        }
        if (!add_company(company, record)) return Next::end;
    }
}

// A company without a name could never be told from the others, nor removed: it is refused,
// and the screen stays with what was typed.
bool CompanyMaintenance::unnamed(std::string_view record) {
    if (get(record, INS_NAME).find_first_not_of(' ') != std::string_view::npos) return false;
    show_message("A COMPANY NAME MUST BE GIVEN");
    return true;
}

void CompanyMaintenance::show_message(std::string_view message) {
    term_.bell();
    term_.put(21, 41 - static_cast<int>(message.size()) / 2, message, HIGHLIGHT_BLINK);
    session_.pause(3);
    term_.put(21, 1, std::string(Terminal::COLUMNS, ' '));
}

// The highest company number whose record is on file from `company` on: where the header's last
// number must stand so that the next add takes a free number.
std::int64_t CompanyMaintenance::highest_company_from(std::int64_t company) {
    std::int64_t highest = company;
    std::string record;
    std::uint32_t number = 0;
    Status s = companies_.start(record_of(company));
    while (s.ok()) {
        s = companies_.read_next(record, &number);
        if (s.ok()) highest = static_cast<std::int64_t>(number) - 1;
    }
    return highest;
}

// Writes the company and the header's new last number as one change. A record already in the
// company's place (a header behind the file) is reported and left as it is.
//
// The held change has the file's write lock from its start, so the header is read again inside
// it: when another terminal added a company since this screen was shown, this one takes the
// next number instead, and the screen says which.
bool CompanyMaintenance::add_company(std::int64_t company, std::string_view record) {
    companies_.hold_changes();
    std::string header;
    Status s = companies_.read(HEADER_RECORD, header);
    std::optional<std::int64_t> last = s.ok() ? unsigned_field(header, INS_LAST_NUMBER) : std::nullopt;
    if (s.ok() && !last) s = status::damaged;
    const std::int64_t shown = company;
    if (s.ok()) company = std::max(company, *last + 1);
    if (s.ok() && company > HIGHEST_COMPANY) {
        companies_.rollback();
        last_number_ = *last;
        return true;  // the add screen then says that no number is left
    }
    if (s.ok()) put_unsigned(header, INS_LAST_NUMBER, company);
    if (s.ok()) s = companies_.write(record_of(company), record);
    if (s.ok()) s = companies_.rewrite(HEADER_RECORD, header);
    if (s.ok()) s = companies_.commit();
    if (!s.ok()) {
        companies_.rollback();
        // A record already in the new company's place: the header is behind the file. The end
        // rewrites it with the highest number on file, so the next add takes a free one.
        if (s == status::duplicate) last_number_ = highest_company_from(company);
        file_error(s);
        return false;
    }
    header_ = header;
    last_number_ = company;
    if (company != shown) {
        term_.put(22, 1, std::string(Terminal::COLUMNS, ' '));
        term_.put(22, 20,
                  "SAVED AS COMPANY " + zero_filled(company, COMPANY_SHAPE) + ": " + zero_filled(shown, COMPANY_SHAPE) +
                      " WAS TAKEN MEANWHILE",
                  HIGHLIGHT);
        session_.pause(3);
    }
    return true;
}

CompanyMaintenance::Next CompanyMaintenance::change() {
    std::int64_t company = 0;
    while (company == 0) {
        term_.put(12, 26, "COMPANY NUMBER: ");
        Form prompt;
        EntryField& number = prompt.number(12, 42, COMPANY_SHAPE);
        if (prompt.show_and_accept(term_) == KEY_ESC) return Next::end;
        company = number.value();
    }
    std::string record;
    Status s = companies_.read(record_of(company), record);
    if (s.not_found()) {
        show_not_on_file(company);
        return Next::options;
    }
    if (!s.ok()) return file_error(s);

    Form form;
    CompanyScreen screen = company_screen(form, Purpose::change, company);
    if (!screen.fill(record)) {
        damaged_record_report(term_, COMPANY_FILE, encode_record_number(record_of(company)));
        return Next::options;
    }
    std::string shown = record;
    form.show(term_);
    for (;;) {
        int code = form.accept(term_);
        if (code == KEY_ESC) return Next::end;
        if (code != KEY_RETURN && code != KEY_F6) {
            form.show(term_);
            continue;
        }
        screen.store(record);
        if (unnamed(record)) continue;
        Saved saved = save_change(company, shown, record);
        if (saved == Saved::yes) return Next::options;
        if (saved == Saved::failed) return Next::end;
        // Changed on another terminal since it was shown: the company as it is now.
        if (!screen.fill(record)) {
            damaged_record_report(term_, COMPANY_FILE, encode_record_number(record_of(company)));
            return Next::options;
        }
        shown = record;
        form.show(term_);
        show_message("COMPANY WAS CHANGED ON ANOTHER TERMINAL - SHOWN AS IT IS NOW");
    }
}

// The change is made only over the company as it was shown: the record is read again inside a
// held change, which has the file's write lock. When another terminal changed it meanwhile,
// nothing is written and `record` becomes the company as it is now.
CompanyMaintenance::Saved CompanyMaintenance::save_change(std::int64_t company, const std::string& shown,
                                                          std::string& record) {
    companies_.hold_changes();
    std::string now;
    Status s = companies_.read(record_of(company), now);
    if (s.ok() && now != shown) {
        companies_.rollback();
        record = now;
        return Saved::changed_meanwhile;
    }
    if (s.ok()) s = companies_.rewrite(record_of(company), record);
    if (s.ok()) s = companies_.commit();
    if (s.ok()) return Saved::yes;
    companies_.rollback();
    file_error(s);
    return Saved::failed;
}

void CompanyMaintenance::show_not_on_file(std::int64_t company) {
    term_.clear();
    term_.put(5, 31, "COMPANY NUMBER");
    term_.put(5, 46, zero_suppressed(company, COMPANY_SHAPE));
    term_.put(7, 36, "NOT ON FILE", BLINK);
    session_.pause(3);
}

void CompanyMaintenance::show_no_more_numbers() {
    term_.clear();
    term_.bell();
    term_.put(5, 22, "ALL 999 COMPANY NUMBERS ARE IN USE");
    term_.put(7, 22, "NO MORE COMPANIES CAN BE ADDED", BLINK);
    session_.pause(3);
}

// "ERROR IN RELATIVE FILE - STATUS = " with the status, held for 3 seconds so that it can be
// read before the program goes on to its end.
CompanyMaintenance::Next CompanyMaintenance::file_error(Status status) {
    term_.clear();
    term_.put(10, 1, "ERROR IN RELATIVE FILE - STATUS = " + status.text());
    session_.pause(3);
    return Next::end;
}

// The header is rewritten with the last number, as a last safeguard: each add has already
// written it. Another terminal may have handed out higher numbers since: the higher one stays.
void CompanyMaintenance::end() {
    std::string header;
    companies_.hold_changes();
    Status s = companies_.read(HEADER_RECORD, header);
    std::optional<std::int64_t> last = s.ok() ? unsigned_field(header, INS_LAST_NUMBER) : std::nullopt;
    if (last && *last < last_number_) {
        put_unsigned(header, INS_LAST_NUMBER, last_number_);
        s = companies_.rewrite(HEADER_RECORD, header);
    }
    if (s.ok()) s = companies_.commit();
    if (!s.ok()) companies_.rollback();
    if (s.ok()) s = companies_.close();
    if (!s.ok()) {
        file_error(s);
        session_.end_run(FATAL_END);
        return;
    }
    session_.transfer(MENU);
}

void company_maintenance(Session& session) {
    CompanyMaintenance program(session);
    program.run();
}

}  // namespace

KRV_PROGRAM("KRV01006", company_maintenance, Use::entering);

}  // namespace krv
