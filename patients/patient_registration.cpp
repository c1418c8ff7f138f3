// KRV01010: patient registration. Adds new patients and changes existing ones, found by chart
// number or by name (the whole name group shown to pick from). Every field of the patient record
// that has a meaning is on its two screens; the last charge and payment dates are only shown.
//
// Each add or change is one change across PATIENT.DAT, PATCHART.DAT and PATNAME.DAT (a file
// group), so the three files keep one chart entry and one name entry per patient whatever
// happens: a new patient takes the record number after the highest in use, which becomes
// HDR-HIGH-NUMBER, and the end of its name group; a name change moves the name entry out of its
// old group, closing the gap, to the end of the new one. The chart number of a patient is not
// changed here: the accounts are kept under it.
#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "common/options_screen.h"
#include "common/patient_screens.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/record.h"
#include "data/records.h"
#include "data/system_data.h"
#include "runtime/failure.h"
#include "runtime/file_group.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV01000";
constexpr Shape COMPANY_SHAPE{3};
constexpr int GROUP_LINES = 15;  // name group entries on one screen
constexpr std::string_view FIRST_SEQUENCE = "01";
constexpr std::string_view LAST_SEQUENCE = "99";

enum class Purpose { add, change };

// ---- records ----

// A new patient: spaces, and zeros in every field of digits.
std::string new_patient_record() {
    std::string r = blank_record(PATIENT_LENGTH);
    for (Field f : {PAT_AGE, PAT_CHART, PAT_BIRTH_DATE, PAT_SSN, PAT_HOME_PHONE, PAT_WORK_PHONE, PAT_PRIMARY_COMPANY,
                    PAT_SECONDARY_COMPANY, PAT_PRIMARY_INSURED, PAT_SECONDARY_INSURED, PAT_BILLING_CHART,
                    PAT_RECALL_DATES, PAT_RECALL_MONTHS, PAT_RECALL_DAYS, PAT_LAST_CHARGE_DATE, PAT_LAST_PAYMENT_DATE})
        put(r, f, std::string(f.length, '0'));
    return r;
}

std::string key_of(std::string_view patient) {
    return name_key(get(patient, PAT_LAST_NAME), get(patient, PAT_FIRST_NAME));
}

bool is_blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

// Messages name a chart by its six digits, as the office writes it.
std::string already_on_file(std::string_view chart) { return "CHART " + std::string(chart) + " IS ALREADY ON FILE"; }

// A date of the calendar (February 29 in any year: the century is not known), or no date.
bool is_date_or_zero(std::string_view yymmdd) {
    if (yymmdd == "000000") return true;
    static constexpr int DAYS_IN[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t month = decode_unsigned(yymmdd.substr(2, 2)).value_or(0);
    std::int64_t day = decode_unsigned(yymmdd.substr(4, 2)).value_or(0);
    return month >= 1 && month <= 12 && day >= 1 && day <= DAYS_IN[month - 1];
}

// PAT-AGE for a birth date: "00" when none is known.
std::string age_field(std::string_view birth, std::string_view today) {
    return encode_unsigned(birth == "000000" ? 0 : age_in_years(birth, today), 2);
}

// Sub-fields of the record that one entry field holds.
constexpr Field part_of(Field f, std::size_t offset, std::size_t length) { return Field{f.position + offset, length}; }

// ---- the two screens ----

// The entry fields of a patient's two screens and the record fields they hold.
class PatientScreens {
public:
    PatientScreens(Purpose purpose, std::string_view record, const std::vector<std::string>& recall_names,
                   std::string_view today);
    PatientScreens(const PatientScreens&) = delete;
    PatientScreens& operator=(const PatientScreens&) = delete;

    Form& page(int n) { return pages_[n]; }
    // False when a field of digits does not hold digits.
    bool fill(std::string_view record);
    void store(std::string& record) const;

private:
    struct Text {
        EntryField* entry;
        Field field;
    };
    struct Number {
        EntryField* entry;
        Field field;
    };
    struct Date {
        DateEntry entry;
        Field field;
    };
    void title_band(Form& form, Purpose purpose);
    void first_page(Purpose purpose, std::string_view record, std::string_view today);
    void second_page(const std::vector<std::string>& recall_names);
    void text(Form& form, int line, int column, int length, Field field) {
        texts_.push_back({&form.entry(line, column, length), field});
    }
    void number(Form& form, int line, int column, Field field) {
        numbers_.push_back({&form.number(line, column, Shape{static_cast<int>(field.length)}), field});
    }
    void date(Form& form, int line, int column, Field field) { dates_.push_back({form.date(line, column), field}); }
    void digits(Form& form, int line, int column, Field field) {
        number(form, line, column, field);
        numbers_.back().entry->digits();
    }

    void phone(Form& form, int line, int column, Field field) {
        form.text(line, column, "(   )    -");
        digits(form, line, column + 1, part_of(field, 0, 3));
        digits(form, line, column + 6, part_of(field, 3, 3));
        digits(form, line, column + 10, part_of(field, 6, 4));
    }

    Form pages_[2];
    std::vector<Text> texts_;
    std::vector<Number> numbers_;
    std::vector<Date> dates_;
};

PatientScreens::PatientScreens(Purpose purpose, std::string_view record, const std::vector<std::string>& recall_names,
                               std::string_view today) {
    title_band(pages_[0], purpose);
    title_band(pages_[1], purpose);
    first_page(purpose, record, today);
    second_page(recall_names);
    add_key_legend(pages_[0], 24, {{17, "F2", "INSURANCE AND RECALL"}, {44, "RETURN", "NEXT SCREEN"}});
    add_key_legend(pages_[1], 24, {{17, "F2", "PATIENT"}, {44, "RETURN", "SAVE"}});
}

void PatientScreens::title_band(Form& form, Purpose purpose) {
    std::string_view title = purpose == Purpose::add ? " ADD A NEW PATIENT " : " CHANGE A PATIENT ";
    add_product_title(form.clear_first()).text(3, 41 - static_cast<int>(title.size()) / 2, title, REVERSE);
    add_key_legend(form, 24, {{1, "F1", "START OVER"}, {70, "ESC", "EXIT"}});
}

void PatientScreens::first_page(Purpose purpose, std::string_view record, std::string_view today) {
    Form& f = pages_[0];
    f.text(5, 3, "CHART:");
    if (purpose == Purpose::add)
        number(f, 5, 10, PAT_CHART);
    else
        f.text(5, 10, shown_chart(get(record, PAT_CHART)), HIGHLIGHT);
    f.text(5, 26, "BILLING CHART:");
    number(f, 5, 41, PAT_BILLING_CHART);
    f.text(5, 58, "INACTIVE CODE:");
    text(f, 5, 73, 1, PAT_INACTIVE_CODE);
    f.text(7, 3, "LAST NAME:");
    text(f, 7, 14, 20, PAT_LAST_NAME);
    f.text(7, 37, "FIRST NAME:");
    text(f, 7, 49, 12, PAT_FIRST_NAME);
    f.text(7, 64, "INITIAL:");
    text(f, 7, 73, 1, PAT_MIDDLE_INITIAL);
    f.text(8, 5, "ADDRESS:");
    text(f, 8, 14, 30, PAT_ADDRESS);
    f.text(9, 8, "CITY:");
    text(f, 9, 14, 30, PAT_CITY_LINE);
    f.text(9, 48, "ZIP:");
    text(f, 9, 53, 5, PAT_ZIP);
    f.text(11, 9, "SEX:");
    text(f, 11, 14, 1, PAT_SEX);
    f.text(11, 19, "BIRTH DATE:");
    date(f, 11, 31, PAT_BIRTH_DATE);
    f.text(11, 42, "AGE:");
    if (purpose == Purpose::change) f.text(11, 47, age_field(get(record, PAT_BIRTH_DATE), today));
    f.text(11, 53, "SSN:");
    digits(f, 11, 58, PAT_SSN);
    f.text(12, 2, "HOME PHONE:");
    phone(f, 12, 14, PAT_HOME_PHONE);
    f.text(12, 37, "WORK PHONE:");
    phone(f, 12, 49, PAT_WORK_PHONE);
    f.text(12, 66, "EXT:");
    text(f, 12, 71, 4, PAT_WORK_EXT);
    f.text(14, 1, "REFERRED BY:");
    text(f, 14, 14, 12, PAT_REFERRED_BY);
    f.text(15, 4, "EMPLOYER:");
    text(f, 15, 14, 22, PAT_EMPLOYER);
    f.text(16, 3, "EMPLOYER ADDRESS:");
    text(f, 16, 21, 27, PAT_EMPLOYER_ADDRESS);
    f.text(18, 1, "RECALL CODE:");
    text(f, 18, 14, 5, PAT_RECALL_CODE);
    f.text(18, 24, "RECALL INTERVAL:");
    number(f, 18, 41, PAT_RECALL_MONTHS);
    f.text(18, 44, "MONTHS");
    number(f, 18, 52, PAT_RECALL_DAYS);
    f.text(18, 55, "DAYS");
    f.text(20, 1, "LAST CHARGE:").text(20, 14, mm_dd_yy(get(record, PAT_LAST_CHARGE_DATE)));
    f.text(20, 26, "LAST PAYMENT:").text(20, 40, mm_dd_yy(get(record, PAT_LAST_PAYMENT_DATE)));
}

void PatientScreens::second_page(const std::vector<std::string>& recall_names) {
    Form& f = pages_[1];
    struct Plan {
        int column;
        std::string_view title;
        Field company, group, insured, relation;
    };
    const Plan plans[] = {
        {3, "PRIMARY PLAN", PAT_PRIMARY_COMPANY, PAT_PRIMARY_GROUP, PAT_PRIMARY_INSURED, PAT_PRIMARY_RELATION},
        {42, "SECONDARY PLAN", PAT_SECONDARY_COMPANY, PAT_SECONDARY_GROUP, PAT_SECONDARY_INSURED,
         PAT_SECONDARY_RELATION},
    };
    for (const Plan& p : plans) {
        f.text(5, p.column, p.title, HIGHLIGHT);
        f.text(6, p.column, "COMPANY:");
        number(f, 6, p.column + 15, p.company);
        f.text(7, p.column, "GROUP:");
        text(f, 7, p.column + 15, 12, p.group);
        f.text(8, p.column, "INSURED CHART:");
        number(f, 8, p.column + 15, p.insured);
        f.text(9, p.column, "RELATION:");
        text(f, 9, p.column + 15, 10, p.relation);
    }
    f.text(11, 3, "OTHER PLAN'S EMPLOYER:");
    text(f, 11, 26, 22, PAT_OTHER_EMPLOYER);
    f.text(12, 8, "EMPLOYER ADDRESS:");
    text(f, 12, 26, 27, PAT_OTHER_EMPLOYER_ADDRESS);
    f.text(14, 3, "RECALL DATES", HIGHLIGHT);
    for (int n = 1; n <= 9; ++n) {
        int line = 15 + (n - 1) / 2;
        int column = n % 2 ? 3 : 42;
        f.text(line, column, recall_names[n - 1] + ":");
        date(f, line, column + 12, pat_recall_date(n));
    }
}

bool PatientScreens::fill(std::string_view record) {
    for (const Number& n : numbers_)
        if (!decode_unsigned(get(record, n.field))) return false;
    for (const Date& d : dates_)
        if (!decode_unsigned(get(record, d.field))) return false;
    for (const Text& t : texts_) t.entry->set_text(get(record, t.field));
    for (const Number& n : numbers_) n.entry->set_value(*decode_unsigned(get(record, n.field)));
    for (Date& d : dates_) d.entry.set_yymmdd(get(record, d.field));
    return true;
}

void PatientScreens::store(std::string& record) const {
    for (const Text& t : texts_) put(record, t.field, t.entry->text());
    for (const Number& n : numbers_) put_unsigned(record, n.field, n.entry->value());
    for (const Date& d : dates_) put(record, d.field, d.entry.yymmdd());
}

// ---- the program ----

class PatientRegistration {
public:
    explicit PatientRegistration(Session& session)
        : session_(session),
          term_(session.term),
          patients_(patient_file(session.dir())),
          charts_(chart_index(session.dir())),
          names_(name_index(session.dir())),
          companies_(company_file(session.dir())) {}

    void run();

private:
    // correct: back to the patient's screens with the message in correction_ (another terminal
    // took the chart meanwhile). changed_meanwhile: another terminal changed the patient since
    // it was shown; now_ holds the record as it is now.
    enum class Next { options, again, leave, fatal, correct, changed_meanwhile };
    // What is wrong with a patient as typed: the message, and the screen of the field.
    struct Problem {
        std::string message;
        int page = 0;
    };
    struct Found {
        Next next = Next::options;
        std::uint32_t number = 0;
        std::string record;
    };

    bool open_files();
    bool read_header();
    void read_recall_names();
    Next options();
    Next add();
    Next by_chart();
    Next by_name();
    Found pick_from_group(const std::vector<PatientLookup>& group);
    Next change(std::uint32_t number, const std::string& record);
    Next edit(Purpose purpose, std::string& record, PatientScreens& screens,
              const std::function<Next(const std::string&)>& save, std::string_view opening_message = {});

    std::optional<Problem> check(Purpose purpose, const std::string& record, std::string_view old_key);
    std::optional<bool> chart_on_file(std::string_view chart);
    std::optional<bool> chart_has_account(std::string_view chart);
    std::optional<bool> company_on_file(std::int64_t company);
    std::optional<std::string> end_of_group(std::string_view key11);
    std::optional<std::uint32_t> free_record_number();
    Next save_new(const std::string& record);
    Next save_change(std::uint32_t number, const std::string& old_record, const std::string& record);

    void show_message(std::string_view message);
    void show_saved(std::string_view chart);
    Next failed(std::string_view file, Status status);

    Session& session_;
    Terminal& term_;
    RelativeFile patients_;
    IndexedFile charts_, names_;
    RelativeFile companies_;
    std::string today_;
    std::vector<std::string> recall_names_;
    std::uint32_t header_number_ = 0;
    std::string header_;
    std::uint32_t high_number_ = 0;
    Status hard_error_;  // the last hard error of a look-up made during a check
    std::string hard_error_file_;
    std::string correction_;
    std::string now_;
};

void PatientRegistration::run() {
    today_ = session_.today();
    if (!open_files() || !read_header()) return;
    read_recall_names();
    Next next = Next::options;
    while (next == Next::options) next = options();
    if (next == Next::fatal) return;
    for (auto* file : {&charts_, &names_}) std::ignore = file->close();
    std::ignore = patients_.close();
    std::ignore = companies_.close();
    session_.transfer(MENU);
}

bool PatientRegistration::open_files() {
    auto opened = [&](auto& file, OpenMode mode) {
        Status s = file.open(mode);
        if (!s.ok()) failed(file.name(), s);
        return s.ok();
    };
    return opened(patients_, OpenMode::io) && opened(charts_, OpenMode::io) && opened(names_, OpenMode::io) &&
           opened(companies_, OpenMode::input);
}

// The header is the first record of PATIENT.DAT; its HDR-HIGH-NUMBER is kept as the highest
// record number in use.
bool PatientRegistration::read_header() {
    Status s = patients_.start(1);
    if (s.ok()) s = patients_.read_next(header_, &header_number_);
    if (s.hard_error()) {
        failed(patients_.name(), s);
        return false;
    }
    std::optional<std::int64_t> high = s.ok() && is_patient_header(header_)
                                           ? decode_unsigned(get(header_, HDR_HIGH_NUMBER), true)
                                           : std::nullopt;
    if (!high) {
        end_run_on(session_, FileFailure::damaged(PATIENT_FILE, encode_record_number(s.ok() ? header_number_ : 1)));
        return false;
    }
    high_number_ = static_cast<std::uint32_t>(*high);
    return true;
}

void PatientRegistration::read_recall_names() {
    SystemData system;
    std::ignore = read_system_data(session_.dir(), 3, system);
    const std::array<std::string, 9> names = recall_field_names(system);
    for (int n = 1; n <= 9; ++n) {
        std::string name = names[static_cast<std::size_t>(n - 1)];
        name.erase(name.find_last_not_of(' ') + 1);
        recall_names_.push_back(name.empty() ? std::string(RECALL_FIELD_NAMES[n - 1]) : name);
    }
}

PatientRegistration::Next PatientRegistration::options() {
    static constexpr Option OPTIONS[] = {{" 1 ", "  ADD A NEW PATIENT"},
                                         {" 2 ", "  CHANGE A PATIENT - LOCATE BY NAME"},
                                         {" 3 ", "  CHANGE A PATIENT - LOCATE BY CHART NUMBER"}};
    const char choice = choose_option(term_, {" PATIENT REGISTRATION ", 30, 20, 23, OPTIONS});
    if (choice == 0) return Next::leave;
    switch (choice) {
        case '1': {
            Next next = Next::again;
            while (next == Next::again) next = add();
            return next;
        }
        case '2': return by_name();
        case '3': return by_chart();
        default: return Next::options;
    }
}

// One new patient; Next::again when it was saved and the next one is to be added.
PatientRegistration::Next PatientRegistration::add() {
    std::string record = new_patient_record();
    PatientScreens screens(Purpose::add, record, recall_names_, today_);
    screens.fill(record);
    return edit(Purpose::add, record, screens, [&](const std::string& typed) { return save_new(typed); });
}

// The patient's screens until the change is saved or left. When another terminal changed the
// patient since it was shown, nothing is saved: the screens come back with the patient as it is
// now, and the operator makes the change again over it.
PatientRegistration::Next PatientRegistration::change(std::uint32_t number, const std::string& record) {
    std::string shown = record;
    std::string_view message;
    for (;;) {
        PatientScreens screens(Purpose::change, shown, recall_names_, today_);
        if (!screens.fill(shown)) {
            damaged_record_report(term_, PATIENT_FILE, encode_record_number(number));
            return Next::options;
        }
        std::string changed = shown;
        Next next = edit(
            Purpose::change, changed, screens,
            [&](const std::string& typed) { return save_change(number, shown, typed); }, message);
        if (next != Next::changed_meanwhile) return next;
        shown = now_;
        message = "PATIENT WAS CHANGED ON ANOTHER TERMINAL - SHOWN AS IT IS NOW";
    }
}

// The two screens until the patient is saved (Return on the second), F1 starts over and Esc
// leaves; F2 goes to the other screen. A patient that cannot be saved as typed gets its message
// and the screen of the field at fault, the values typed kept.
PatientRegistration::Next PatientRegistration::edit(Purpose purpose, std::string& record, PatientScreens& screens,
                                                    const std::function<Next(const std::string&)>& save,
                                                    std::string_view opening_message) {
    const std::string old_key = purpose == Purpose::change ? key_of(record) : std::string();
    int page = 0;
    if (!opening_message.empty()) {
        screens.page(page).show(term_);
        show_message(opening_message);
    }
    for (;;) {
        int code = screens.page(page).show_and_accept(term_);
        if (code == KEY_ESC) return Next::leave;
        if (code == KEY_F1) return Next::options;
        if (code == KEY_F2 || (code == KEY_RETURN && page == 0)) {
            page = 1 - page;
            continue;
        }
        if (code != KEY_RETURN) continue;
        screens.store(record);
        put(record, PAT_AGE, age_field(get(record, PAT_BIRTH_DATE), today_));
        std::optional<Problem> problem = check(purpose, record, old_key);
        if (!hard_error_.ok()) return failed(hard_error_file_, hard_error_);
        if (problem) {
            page = problem->page;
            screens.page(page).show(term_);
            show_message(problem->message);
            continue;
        }
        Next next = save(record);
        if (next != Next::correct) return next;
        page = 0;
        screens.page(page).show(term_);
        show_message(correction_);
    }
}

// What keeps the patient from being saved as typed, if anything. A hard error on a file read
// is left in hard_error_.
std::optional<PatientRegistration::Problem> PatientRegistration::check(Purpose purpose, const std::string& record,
                                                                       std::string_view old_key) {
    hard_error_ = status::ok;
    auto on_file = [&](std::optional<bool> found) { return found.value_or(true); };
    const std::string chart(get(record, PAT_CHART));
    if (purpose == Purpose::add) {
        if (is_reserved_chart(chart)) return Problem{"CHART NUMBERS 000000 AND 999999 ARE NOT PATIENTS", 0};
        std::optional<bool> taken = chart_on_file(chart);
        if (!taken) return std::nullopt;
        if (*taken) return Problem{already_on_file(chart), 0};
        // A chart freed by the patient delete keeps its account until the period close drops
        // it: a new patient under it would take over the old patient's charges and balance.
        std::optional<bool> account = chart_has_account(chart);
        if (!account) return std::nullopt;
        if (*account) return Problem{"CHART " + chart + " STILL HAS AN ACCOUNT - CHOOSE ANOTHER CHART", 0};
    }
    if (is_blank(get(record, PAT_LAST_NAME))) return Problem{"THE LAST NAME MUST BE GIVEN", 0};
    if (get(record, PAT_ZIP).find_first_not_of("0123456789 ") != std::string_view::npos)
        return Problem{"THE ZIP CODE MUST BE DIGITS", 0};
    if (std::string_view("MFmf ").find(get(record, PAT_SEX)[0]) == std::string_view::npos)
        return Problem{"SEX MUST BE M OR F", 0};
    if (!is_date_or_zero(get(record, PAT_BIRTH_DATE))) return Problem{"THE BIRTH DATE IS NOT A DATE", 0};

    // Charts that this patient's billing and insurance refer to, and the companies.
    struct ChartReference {
        Field field;
        std::string_view name;
        int page;
    };
    for (const ChartReference& c : {ChartReference{PAT_BILLING_CHART, "BILLING CHART ", 0},
                                    ChartReference{PAT_PRIMARY_INSURED, "PRIMARY INSURED CHART ", 1},
                                    ChartReference{PAT_SECONDARY_INSURED, "SECONDARY INSURED CHART ", 1}}) {
        std::string_view other = get(record, c.field);
        if (other == "000000" || other == chart) continue;
        if (!on_file(chart_on_file(other)))
            return Problem{std::string(c.name) + std::string(other) + " IS NOT ON FILE", c.page};
    }
    for (auto [field, name] :
         {std::pair{PAT_PRIMARY_COMPANY, "PRIMARY COMPANY "}, std::pair{PAT_SECONDARY_COMPANY, "SECONDARY COMPANY "}}) {
        std::int64_t company = unsigned_field(record, field).value_or(0);
        if (company == 0) continue;
        if (!on_file(company_on_file(company)))
            return Problem{name + zero_filled(company, COMPANY_SHAPE) + " IS NOT ON FILE", 1};
    }
    for (int n = 1; n <= 9; ++n)
        if (!is_date_or_zero(get(record, pat_recall_date(n))))
            return Problem{"THE " + recall_names_[n - 1] + " DATE IS NOT A DATE", 1};

    const std::string key = key_of(record);
    if (key != old_key) {
        std::optional<std::string> sequence = end_of_group(key);
        if (sequence && sequence->empty())
            return Problem{"99 PATIENTS ALREADY SHARE THIS NAME: NO ROOM FOR ANOTHER", 0};
    }
    return std::nullopt;
}

// Whether the chart is on the chart index; nullopt after a hard error (kept in hard_error_).
std::optional<bool> PatientRegistration::chart_on_file(std::string_view chart) {
    std::string entry;
    Status s = charts_.read(chart, entry);
    if (s.ok() || s.invalid_key()) return s.ok();
    hard_error_ = s;
    hard_error_file_ = charts_.name();
    return std::nullopt;
}

// Whether ARBILL.DAT holds any record of the account of this chart; nullopt after a hard error.
std::optional<bool> PatientRegistration::chart_has_account(std::string_view chart) {
    IndexedFile bills = bill_file(session_.dir());
    Status s = bills.open(OpenMode::input);
    if (s.ok()) s = bills.start(chart, StartMode::equal);
    std::ignore = bills.close();
    if (s.ok() || s.invalid_key()) return s.ok();
    hard_error_ = s;
    hard_error_file_ = bills.name();
    return std::nullopt;
}

std::optional<bool> PatientRegistration::company_on_file(std::int64_t company) {
    std::string record;
    Status s = companies_.read(static_cast<std::uint32_t>(company + 1), record);
    if (s.ok() || s.invalid_key()) return s.ok();
    hard_error_ = s;
    hard_error_file_ = companies_.name();
    return std::nullopt;
}

// The sequence a new entry of the group takes: one past its last ("01" for a new group), "" when
// the group holds 99 entries already; nullopt after a hard error.
std::optional<std::string> PatientRegistration::end_of_group(std::string_view key11) {
    std::string sequence(FIRST_SEQUENCE);
    std::string entry;
    for (;;) {
        Status s = names_.read(std::string(key11) + sequence, entry);
        if (s.invalid_key()) return sequence;
        if (!s.ok()) {
            hard_error_ = s;
            hard_error_file_ = names_.name();
            return std::nullopt;
        }
        if (sequence == LAST_SEQUENCE) return std::string();
        sequence = next_sequence(sequence);
    }
}

// The record number after the highest in use: past HDR-HIGH-NUMBER, and past any record found
// above it (a header left behind), so that no record is ever written over. nullopt after a hard
// error; 0 when the file is full.
std::optional<std::uint32_t> PatientRegistration::free_record_number() {
    std::uint32_t candidate = std::max(high_number_, header_number_) + 1;
    Status s = candidate > PATIENT_MAX_NUMBER ? status::not_found : patients_.start(candidate);
    std::string record;
    std::uint32_t number = 0;
    while (s.ok()) {
        s = patients_.read_next(record, &number);
        if (s.ok()) candidate = number + 1;
    }
    if (s.hard_error()) {
        hard_error_ = s;
        hard_error_file_ = patients_.name();
        return std::nullopt;
    }
    return candidate > PATIENT_MAX_NUMBER ? 0 : candidate;
}

// The group holds the write lock of the three files from its start, so the header, the free
// record number, the chart and the name's sequence are read inside it: another terminal's
// registration waits for this commit, and never takes the same number, chart or sequence.
PatientRegistration::Next PatientRegistration::save_new(const std::string& record) {
    const std::string chart(get(record, PAT_CHART));
    const std::string key = key_of(record);
    FileGroup group;
    group.add(patients_).add(charts_).add(names_);
    if (Status s = group.begin(); !s.ok()) {
        group.rollback();
        return failed(PATIENT_FILE, s);
    }
    auto fail = [&](std::string_view file, Status s) {
        group.rollback();
        return failed(file, s);
    };
    if (!read_header()) {
        group.rollback();
        return Next::fatal;
    }
    std::optional<bool> taken = chart_on_file(chart);
    std::optional<std::uint32_t> number = free_record_number();
    std::optional<std::string> sequence = end_of_group(key);
    if (!taken || !number || !sequence) return fail(hard_error_file_, hard_error_);
    if (*taken || sequence->empty()) {
        group.rollback();
        correction_ = *taken ? already_on_file(chart) : "99 PATIENTS ALREADY SHARE THIS NAME: NO ROOM FOR ANOTHER";
        return Next::correct;
    }
    if (*number == 0) {
        group.rollback();
        show_message("THE PATIENT FILE IS FULL: NO RECORD NUMBER IS FREE");
        return Next::options;
    }
    std::string header = header_;
    put(header, HDR_HIGH_NUMBER, encode_record_number(*number));
    if (Status s = patients_.write(*number, record); !s.ok()) return fail(PATIENT_FILE, s);
    if (Status s = patients_.rewrite(header_number_, header); !s.ok()) return fail(PATIENT_FILE, s);
    if (Status s = charts_.write(chart_index_entry(chart, *number)); !s.ok()) return fail(CHART_INDEX_FILE, s);
    if (Status s = names_.write(name_index_entry(key, *sequence, *number)); !s.ok()) return fail(NAME_INDEX_FILE, s);
    if (Status s = group.commit(); !s.ok()) return fail(PATIENT_FILE, s);
    header_ = header;
    high_number_ = *number;
    show_saved(chart);
    return Next::again;
}

// A name change takes the name entry out of its old group, closing the gap, and puts it at the
// end of the new group; the record is rewritten with it.
//
// The record is read again inside the change, which holds the write lock of the three files: when
// it is no longer the record that was shown, another terminal changed the patient meanwhile, and
// nothing is written over that change (now_ holds the patient as it is now).
PatientRegistration::Next PatientRegistration::save_change(std::uint32_t number, const std::string& old_record,
                                                           const std::string& record) {
    const std::string old_key = key_of(old_record);
    const std::string key = key_of(record);
    std::string entry;
    std::optional<std::string> sequence;
    FileGroup group;
    group.add(patients_).add(charts_).add(names_);
    if (Status s = group.begin(); !s.ok()) {
        group.rollback();
        return failed(PATIENT_FILE, s);
    }
    auto fail = [&](std::string_view file, Status s) {
        group.rollback();
        return failed(file, s);
    };
    Status read = patients_.read(number, now_);
    if (read.invalid_key()) {
        group.rollback();
        show_message("PATIENT WAS DELETED ON ANOTHER TERMINAL - NOT SAVED");
        return Next::options;
    }
    if (!read.ok()) return fail(PATIENT_FILE, read);
    if (now_ != old_record) {
        group.rollback();
        return Next::changed_meanwhile;
    }
    if (key != old_key) {
        Status s = find_name_entry(names_, old_key, number, entry);
        if (s.not_found()) {
            group.rollback();
            show_message("NO NAME ENTRY FOR THIS PATIENT: REBUILD THE PATIENT FILES");
            return Next::options;
        }
        if (!s.ok()) return fail(names_.name(), s);
        if (sequence = end_of_group(key); !sequence) return fail(hard_error_file_, hard_error_);
        if (sequence->empty()) {
            group.rollback();
            correction_ = "99 PATIENTS ALREADY SHARE THIS NAME: NO ROOM FOR ANOTHER";
            return Next::correct;
        }
    }
    if (sequence) {
        if (Status s = close_name_gap(names_, entry); !s.ok()) return fail(NAME_INDEX_FILE, s);
        if (Status s = names_.write(name_index_entry(key, *sequence, number)); !s.ok()) return fail(NAME_INDEX_FILE, s);
    }
    if (Status s = patients_.rewrite(number, record); !s.ok()) return fail(PATIENT_FILE, s);
    if (Status s = group.commit(); !s.ok()) return fail(PATIENT_FILE, s);
    show_saved(get(record, PAT_CHART));
    return Next::options;
}

// ---- finding a patient ----

PatientRegistration::Next PatientRegistration::by_chart() {
    for (;;) {
        Form form;
        add_product_title(form.clear_first())
            .text(3, 31, " CHANGE A PATIENT ", REVERSE)
            .text(13, 31, "CHART NUMBER: ", HIGHLIGHT);
        add_key_legend(form, 24, {{1, "F1", "START OVER"}, {68, "ESC", "OPTIONS"}});
        EntryField& entry = form.number(13, 45, CHART_SHAPE);
        int code = form.show_and_accept(term_);
        if (code == KEY_ESC || code == KEY_F1) return Next::options;
        std::string chart = encode_unsigned(entry.value(), 6);
        if (is_reserved_chart(chart)) {
            show_message("CHART NUMBERS 000000 AND 999999 ARE NOT PATIENTS");
            continue;
        }
        PatientLookup found = look_up_chart(charts_, patients_, chart);
        if (found.result == PatientLookup::found) return change(found.number, found.record);
        if (found.result == PatientLookup::not_on_file) {
            show_message("CHART " + chart + " IS NOT ON FILE");
            continue;
        }
        if (found.result == PatientLookup::master_missing) {
            show_message("CHART " + chart + " POINTS AT NO PATIENT: REBUILD THE PATIENT FILES");
            continue;
        }
        return failed(found.failed_file, found.status);
    }
}

PatientRegistration::Next PatientRegistration::by_name() {
    Form form;
    add_product_title(form.clear_first())
        .text(3, 31, " CHANGE A PATIENT ", REVERSE)
        .text(13, 31, "LAST NAME: ", HIGHLIGHT)
        .text(14, 31, "FIRST INITIAL:", HIGHLIGHT);
    add_key_legend(form, 24, {{1, "F1", "START OVER"}, {68, "ESC", "OPTIONS"}});
    EntryField& last = form.entry(13, 42, 20);
    EntryField& initial = form.entry(14, 46, 1);
    int code = form.show_and_accept(term_);
    if (code == KEY_ESC || code == KEY_F1 || is_blank(last.text())) return Next::options;

    // The whole group, "01" upward.
    const std::string key = name_key(last.text(), initial.text());
    std::vector<PatientLookup> group;
    for (std::string sequence(FIRST_SEQUENCE);; sequence = next_sequence(sequence)) {
        PatientLookup found = look_up_name(names_, patients_, key, sequence);
        if (found.result == PatientLookup::not_on_file) break;
        if (found.result == PatientLookup::master_missing) {
            show_message("A NAME ENTRY POINTS AT NO PATIENT: REBUILD THE PATIENT FILES");
            return Next::options;
        }
        if (found.result != PatientLookup::found) return failed(found.failed_file, found.status);
        group.push_back(std::move(found));
        if (sequence == LAST_SEQUENCE) break;
    }
    if (group.empty()) {
        show_message("NO PATIENT OF THAT NAME IS ON FILE");
        return Next::options;
    }
    if (group.size() == 1) return change(group[0].number, group[0].record);
    Found picked = pick_from_group(group);
    if (picked.record.empty()) return picked.next;
    return change(picked.number, picked.record);
}

// The patients of a name group, fifteen at a time; the operator types the number of the one
// wanted, or Return alone for the next fifteen.
PatientRegistration::Found PatientRegistration::pick_from_group(const std::vector<PatientLookup>& group) {
    std::size_t first = 0;
    for (;;) {
        Form form;
        add_product_title(form.clear_first())
            .text(3, 31, " SELECT A PATIENT ", REVERSE)
            .text(5, 3, "NO.  LAST NAME             FIRST NAME     CHART  ADDRESS", HIGHLIGHT)
            .text(23, 20, "NUMBER OF THE PATIENT:");
        add_key_legend(form, 24, {{1, "F1", "START OVER"}, {44, "RETURN", "MORE"}, {68, "ESC", "OPTIONS"}});
        for (std::size_t i = first; i < group.size() && i < first + GROUP_LINES; ++i) {
            const std::string& p = group[i].record;
            int line = 7 + static_cast<int>(i - first);
            form.text(line, 3, encode_unsigned(static_cast<std::int64_t>(i + 1), 2))
                .text(line, 8, get(p, PAT_LAST_NAME))
                .text(line, 30, get(p, PAT_FIRST_NAME))
                .text(line, 43, shown_chart(get(p, PAT_CHART)))
                .text(line, 51, get(p, PAT_ADDRESS).substr(0, 28));
        }
        EntryField& choice = form.number(23, 43, Shape{2});
        int code = form.show_and_accept(term_);
        Found picked;
        if (code == KEY_ESC || code == KEY_F1) return picked;
        std::int64_t n = choice.value();
        if (n >= 1 && n <= static_cast<std::int64_t>(group.size())) {
            picked.number = group[n - 1].number;
            picked.record = group[n - 1].record;
            return picked;
        }
        if (n == 0) first = first + GROUP_LINES < group.size() ? first + GROUP_LINES : 0;
    }
}

// ---- messages ----

void PatientRegistration::show_message(std::string_view message) {
    term_.bell();
    term_.put(22, 1, std::string(Terminal::COLUMNS, ' '));
    term_.put(22, 41 - static_cast<int>(message.size()) / 2, message, HIGHLIGHT_BLINK);
    session_.pause(3);
}

// The confirmation of a patient saved, without the bell of a refusal.
void PatientRegistration::show_saved(std::string_view chart) {
    const std::string message = "PATIENT SAVED UNDER CHART " + std::string(chart);
    term_.put(22, 1, std::string(Terminal::COLUMNS, ' '));
    term_.put(22, 41 - static_cast<int>(message.size()) / 2, message, HIGHLIGHT);
    session_.pause(2);
}

// A hard error on a file: the file-error report, and the run ends (the file group has left the
// patient files as they were).
PatientRegistration::Next PatientRegistration::failed(std::string_view file, Status status) {
    end_run_on(session_, {file, status});
    return Next::fatal;
}

void patient_registration(Session& session) {
    PatientRegistration program(session);
    program.run();
}

}  // namespace

KRV_PROGRAM("KRV01010", patient_registration, Use::entering);

}  // namespace krv
