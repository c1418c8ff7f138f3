// KRV01012: the selected records listing. The active patients who satisfy one criterion (a
// birthday range, a range of one of the nine recall dates, a zip code range, an insurance
// company, a referral, an employer or a recall code) are printed in alphabetical order as an
// address listing (two lines a patient) or a telephone listing (one line).
//
// A listing that ends early because a patient record cannot be read says so in its last line
// and on the screen: a short list must never look like a whole one.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "patients/recall_choices.h"
#include "runtime/form.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV01000";
constexpr int PAGE_LIMIT = 54;

constexpr int BIRTHDAY = 1, ZIP_CODE = 11, COMPANY = 12, REFERRAL = 13, EMPLOYER = 14, RECALL_CODE = 15;
bool is_recall_choice(int choice) { return choice >= 2 && choice <= 10; }
bool has_range(int choice) { return choice >= BIRTHDAY && choice <= ZIP_CODE; }

// The titles of the date range screens of choices 2 to 10.
constexpr std::array<std::string_view, 9> RECALL_TITLES = {
    "  PROCESS LAST OH   ", "  PROCESS NEXT OH   ", "PROCESS EXTRACTION  ",
    "   PROCESS BRIDGE   ", "   PROCESS PARTIAL  ", "   PROCESS DENTURE  ",
    "PROCESS ENDODONTICS ", "PROCESS PERIODONTICS", "PROCESS RECALL LET'R"};

// The criterion as entered: a range (dates as MMDD or YYMMDD, zip codes) or one value.
struct Criterion {
    int choice = 0;
    std::string from, to;  // ranges
    std::string value;     // company number, referral, employer, recall code
};

// ---- which patients are listed ----

// The date that a date criterion tests and the date column shows: the whole birth date or the
// recall date of the choice.
std::string_view tested_date(int choice, std::string_view patient) {
    return get(patient, choice == BIRTHDAY ? PAT_BIRTH_DATE : pat_recall_date(choice - 1));
}

bool in_range(std::string_view value, const Criterion& c) { return c.from <= value && value <= c.to; }

bool is_listed(const Criterion& c, std::string_view patient) {
    switch (c.choice) {
        case BIRTHDAY: return in_range(get(patient, PAT_BIRTH_DATE).substr(2, 4), c);
        case ZIP_CODE: return in_range(get(patient, PAT_ZIP), c);
        case COMPANY:
            return c.value == get(patient, PAT_PRIMARY_COMPANY) || c.value == get(patient, PAT_SECONDARY_COMPANY);
        case REFERRAL: return c.value == get(patient, PAT_REFERRED_BY);
        case EMPLOYER: {
            const std::string employer = c.value + "  ";
            return employer == get(patient, PAT_EMPLOYER) || employer == get(patient, PAT_OTHER_EMPLOYER);
        }
        case RECALL_CODE: return c.value == get(patient, PAT_RECALL_CODE);
        default: return in_range(tested_date(c.choice, patient), c);
    }
}

// ---- the report ----

enum class Listing { address, telephone };

// "MM/DD" of an MMDD birthday, "MM/DD/YY" of a YYMMDD date, a zip code as entered.
std::string shown_value(int choice, std::string_view value) {
    if (choice == BIRTHDAY) return std::string(value.substr(0, 2)) + "/" + std::string(value.substr(2, 2));
    if (is_recall_choice(choice)) return mm_dd_yy(value);
    return std::string(value);
}

std::string criterion_line(const Criterion& c) {
    std::string line = blank_line();
    place(line, 16, "LISTING OF: ");
    if (c.choice != COMPANY) place(line, 28, CHOICE_NAMES[c.choice - 1]);
    if (has_range(c.choice)) {
        place(line, 41, "FROM " + shown_value(c.choice, c.from));
        place(line, 54, "  TO " + shown_value(c.choice, c.to));
    } else if (c.choice == COMPANY) {
        place(line, 41, "FROM " + c.value);
        place(line, 54, "  TO ");
    } else {
        place(line, 41, c.value);
    }
    return line;
}

void print_heading(Report& r, Listing listing, const std::string& criterion, const std::string& report_date) {
    r.title_before(line_with(33, "SELECTED RECORDS"));
    r.line_before(criterion);
    r.line_before(line_with({{1, "DATE:  "}, {8, report_date}, {70, "PAGE: "}, {76, edit(r.page(), "ZZZZ9")}}));
    r.line_before(REPORT_RULE);
    std::string columns = blank_line();
    if (listing == Listing::address) {
        place(columns, 1, "DATE");
        place(columns, 11, "NAME");
        place(columns, 51, "ADDRESS");
        r.line_before(columns);
        r.line_before(line_with(51, "CITY / STATE / ZIP"));
    } else {
        r.line_before(blank_line());
        place(columns, 1, "DATE");
        place(columns, 11, "NAME");
        place(columns, 44, "HOME PHONE");
        place(columns, 61, "WORK PHONE");
        place(columns, 77, "EXT.");
        r.line_before(columns);
    }
    r.line_before(REPORT_RULE);
    r.line_before(blank_line());
}

// PAT-FIRST-NAME up to its first pair of spaces, two spaces, PAT-LAST-NAME; 30 characters.
std::string name_area(std::string_view patient) {
    std::string name = std::string(first_name_part(patient)) + "  " + std::string(get(patient, PAT_LAST_NAME));
    name.resize(30, ' ');
    return name;
}

bool has_phone(std::string_view digits) { return digits.find_first_not_of("0 ") != std::string_view::npos; }

// The line or two lines of a patient's entry.
struct EntryLines {
    std::string first, second;  // second: the address listing's chart and city line
};

EntryLines entry_lines(Listing listing, int choice, std::string_view patient) {
    EntryLines lines{blank_line(), {}};
    std::string& line = lines.first;
    if (choice <= 10) place(line, 1, mm_dd_yy(tested_date(choice, patient)));
    place(line, 11, name_area(patient));
    if (listing == Listing::address) {
        place(line, 51, get(patient, PAT_ADDRESS));
        lines.second = blank_line();
        place(lines.second, 11, "     CHART # ");
        place(lines.second, 24, get(patient, PAT_CHART));
        place(lines.second, 51, get(patient, PAT_CITY_LINE));
        return lines;
    }
    if (std::string_view home = get(patient, PAT_HOME_PHONE); has_phone(home)) place(line, 44, edit_phone(home));
    if (std::string_view work = get(patient, PAT_WORK_PHONE); has_phone(work)) place(line, 61, edit_phone(work));
    if (std::string_view ext = get(patient, PAT_WORK_EXT); ext != "    ") place(line, 77, ext);
    return lines;
}

void print_entry(Report& r, const EntryLines& lines) {
    r.make_room();
    r.line_before(lines.first);
    if (!lines.second.empty()) r.line_before(lines.second);
}

// What the listing needs of the patient record behind a name entry.
struct PatientRead {
    std::uint32_t number = 0;
    Status status;
    bool inactive = false;
    bool not_patient = false;
    int listed = -1;  // the index of its entry lines when the criterion takes it
};

using NameEntry = std::array<char, NAME_INDEX_LENGTH>;
std::string_view view(const NameEntry& e) { return {e.data(), e.size()}; }

// The closing blank line, written before advancing like every line of the listing, and the
// page eject.
void finish_listing(Report& r) {
    r.line_before(blank_line());
    std::ignore = r.printer().eject();
}

// ---- the program ----

class SelectedRecords {
public:
    explicit SelectedRecords(Session& session)
        : session_(session),
          term_(session.term),
          patients_(patient_file(session.dir())),
          names_(name_index(session.dir())) {}

    void run() {
        const std::optional<std::array<std::string, 9>> office_names = office_recall_names(session_);
        report_date_ = mm_dd_yy(session_.today());
        if (!office_names || !choose(*office_names) || !enter_criterion()) {
            session_.transfer(MENU);
            return;
        }
        ReportEnd end = run_report(session_,
                                   {.menu = MENU, .title = "SELECTED RECORDS LISTING", .end_run_on_failure = false},
                                   [&](PrintFile& printer) { return print_listing(printer); });
        std::ignore = patients_.close();
        std::ignore = names_.close();
        if (end != ReportEnd::left) session_.transfer(MENU);
    }

private:
    bool choose(const std::array<std::string, 9>& office_names) {
        Form form;
        form.clear_first().text(1, 30, "SELECT RECORDS LISTING", REVERSE);
        add_choice(form, BIRTHDAY, "  BIRTHDAY         ");
        add_recall_choices(form, office_names);
        add_choice(form, ZIP_CODE, "  ZIP CODE         ");
        add_choice(form, COMPANY, "  INSURANCE COMPANY");
        add_choice(form, REFERRAL, "  REFERRED BY      ");
        add_choice(form, EMPLOYER, "  EMPLOYER         ");
        add_choice(form, RECALL_CODE, "  RECALL CODE      ");
        EntryField& selection = add_selection_entry(form);
        for (;;) {
            selection.set_text("");
            if (form.show_and_accept(term_) == KEY_ESC) return false;
            criterion_.choice = static_cast<int>(selection.value());
            if (criterion_.choice >= BIRTHDAY && criterion_.choice <= RECALL_CODE) return true;
        }
    }

    static Form& titled(Form& form, int column, std::string_view title) {
        return form.clear_first().text(1, column, title, REVERSE).text(23, 70, "ESC-EXIT", REVERSE);
    }

    // Month and day entries at 41 and 44 with "/" between them.
    static void month_day(Form& form, int line, EntryField*& month, EntryField*& day) {
        month = &form.number(line, 41, Shape{2});
        form.text(line, 43, "/");
        day = &form.number(line, 44, Shape{2});
    }

    bool enter_birthdays() {
        Form form;
        titled(form, 31, "BIRTHDAY PROCESSING").text(6, 31, "FROM DATE");
        EntryField *from_month, *from_day, *to_month, *to_day;
        month_day(form, 6, from_month, from_day);
        form.text(7, 40, "(mm/dd)").text(9, 33, "TO DATE");
        month_day(form, 9, to_month, to_day);
        form.text(10, 40, "(mm/dd)");
        if (form.show_and_accept(term_) == KEY_ESC) return false;
        auto two = [](const EntryField* f) { return zero_filled(f->value(), Shape{2}); };
        criterion_.from = two(from_month) + two(from_day);
        criterion_.to = two(to_month) + two(to_day);
        return true;
    }

    bool enter_recall_dates() {
        Form form;
        titled(form, 31, RECALL_TITLES[criterion_.choice - 2]).text(6, 31, "FROM DATE");
        DateEntry from = form.date(6, 41);
        form.text(7, 40, "(mm/dd/yy)").text(9, 33, "TO DATE");
        DateEntry to = form.date(9, 41);
        form.text(10, 40, "(mm/dd/yy)");
        if (form.show_and_accept(term_) == KEY_ESC) return false;
        criterion_.from = from.yymmdd();
        criterion_.to = to.yymmdd();
        return true;
    }

    bool enter_zip_codes() {
        Form form;
        titled(form, 32, "SELECT BY ZIP CODE").text(6, 23, "STARTING ZIP CODE");
        EntryField& from = form.entry(6, 42, 5);
        form.text(9, 25, "ENDING ZIP CODE");
        EntryField& to = form.entry(9, 42, 5);
        if (form.show_and_accept(term_) == KEY_ESC) return false;
        criterion_.from = from.text();
        criterion_.to = to.text();
        return true;
    }

    bool enter_company() {
        Form form;
        titled(form, 27, "SELECT BY INSURANCE COMPANY").text(6, 21, "INSURANCE COMPANY");
        EntryField& company = form.number(6, 41, Shape{3});
        if (form.show_and_accept(term_) == KEY_ESC) return false;
        criterion_.value = zero_filled(company.value(), Shape{3});
        return true;
    }

    bool enter_text(int title_column, std::string_view title, int prompt_column, std::string_view prompt,
                    int entry_column, int length) {
        Form form;
        titled(form, title_column, title).text(6, prompt_column, prompt);
        EntryField& value = form.entry(6, entry_column, length);
        if (form.show_and_accept(term_) == KEY_ESC) return false;
        criterion_.value = value.text();
        return true;
    }

    bool enter_criterion() {
        switch (criterion_.choice) {
            case BIRTHDAY: return enter_birthdays();
            case ZIP_CODE: return enter_zip_codes();
            case COMPANY: return enter_company();
            case REFERRAL: return enter_text(32, "SELECT BY REFERRAL", 28, "REFERRED BY", 41, 12);
            case EMPLOYER: return enter_text(32, "SELECT BY EMPLOYER", 31, "EMPLOYER", 42, 20);
            case RECALL_CODE: return enter_text(32, "PROCESS RECALL CODE", 29, "RECALL CODE", 42, 5);
            default: return enter_recall_dates();
        }
    }

    // "A" unless "T" or "t" is typed; nothing when Esc is.
    std::optional<Listing> ask_listing_type() {
        term_.put(20, 20, "ADDRESS OR TELEPHONE LISTING? (A/T)");
        Form form;
        form.auto_complete();
        EntryField& answer = form.entry(20, 55, 1);
        answer.set_text("A");
        if (form.show_and_accept(term_) == KEY_ESC) return std::nullopt;
        const char type = answer.text()[0];
        return type == 'T' || type == 't' ? Listing::telephone : Listing::address;
    }

    // The end of a listing that cannot read on: its last line says so (the closing blank line
    // and eject follow).
    FileFailure incomplete(Report& r, const FileFailure& failure, std::string_view what) {
        r.line_before(line_with(1, "LISTING INCOMPLETE: " + std::string(what) + " COULD NOT BE READ"));
        return failure;
    }

    // The name index in key order, up to its end or a read that fails (its status is given).
    Status read_name_entries(std::vector<NameEntry>& entries) {
        std::string entry;
        for (;;) {
            Status s = names_.read_next(entry);
            if (!s.ok()) return s;
            NameEntry& e = entries.emplace_back();
            entry.resize(e.size(), ' ');
            std::copy(entry.begin(), entry.end(), e.begin());
        }
    }

    // The patient records the entries point to, read in record-number order: in name order the
    // reads would jump all over PATIENT.DAT and read most of its pages from the disk many times.
    // Only reads are moved; what the listing does with each outcome stays in name order.
    std::vector<PatientRead> read_patients(const std::vector<NameEntry>& entries, Listing listing,
                                           std::vector<EntryLines>& lines) {
        std::vector<PatientRead> reads;
        for (const NameEntry& e : entries) {
            if (is_non_patient_name_entry(view(e))) continue;
            if (auto number = decode_record_number(get(view(e), NAM_RECORD)))
                reads.push_back(PatientRead{.number = *number, .status = {}});
        }
        auto by_number = [](const PatientRead& a, const PatientRead& b) { return a.number < b.number; };
        std::sort(reads.begin(), reads.end(), by_number);
        reads.erase(std::unique(reads.begin(), reads.end(),
                                [](const PatientRead& a, const PatientRead& b) { return a.number == b.number; }),
                    reads.end());
        std::string patient;
        for (PatientRead& r : reads) {
            r.status = patients_.read(r.number, patient);
            if (!r.status.ok()) continue;
            r.inactive = get(patient, PAT_INACTIVE_CODE) != " ";
            r.not_patient = is_non_patient_record(patient);
            if (!r.inactive && !r.not_patient && is_listed(criterion_, patient)) {
                r.listed = static_cast<int>(lines.size());
                lines.push_back(entry_lines(listing, criterion_.choice, patient));
            }
        }
        return reads;
    }

    // Each active patient of the name index whom the criterion takes is printed, in name order.
    FileFailure list_patients(Report& report, Listing listing) {
        std::vector<NameEntry> entries;
        const Status names_end = read_name_entries(entries);
        std::vector<EntryLines> lines;
        const std::vector<PatientRead> reads = read_patients(entries, listing, lines);
        for (const NameEntry& e : entries) {
            if (is_non_patient_name_entry(view(e))) continue;
            std::optional<std::uint32_t> number = decode_record_number(get(view(e), NAM_RECORD));
            if (!number)
                return incomplete(report, FileFailure::damaged(names_.name(), get(view(e), NAM_KEY)),
                                  "AN ENTRY OF " + names_.name());
            const PatientRead& read = *std::lower_bound(
                reads.begin(), reads.end(), PatientRead{.number = *number, .status = {}},
                [](const PatientRead& a, const PatientRead& b) { return a.number < b.number; });
            if (!read.status.ok()) {
                const std::string record = encode_record_number(*number);
                FileFailure failure = read.status.hard_error() ? FileFailure{patients_.name(), read.status}
                                                               : FileFailure::damaged(patients_.name(), record);
                return incomplete(report, failure, "RECORD " + record + " OF " + patients_.name());
            }
            if (read.inactive) continue;
            if (term_.escape_pressed()) {
                report.line_before(line_with(1, "REPORT CANCELLED BY OPERATOR REQUEST"));
                return {};
            }
            if (read.not_patient) continue;
            if (read.listed >= 0) print_entry(report, lines[static_cast<std::size_t>(read.listed)]);
        }
        if (!names_end.at_end()) return incomplete(report, {names_.name(), names_end}, names_.name());
        return {};
    }

    FileFailure print_listing(PrintFile& printer) {
        for (auto [name, s] : {std::pair{patients_.name(), patients_.open(OpenMode::input)},
                               std::pair{names_.name(), names_.open(OpenMode::input)}}) {
            if (!s.ok()) return {name, s};
        }
        const Status started = start_name_scan(names_);
        if (started.hard_error()) return {names_.name(), started};

        std::optional<Listing> listing = ask_listing_type();
        const std::string criterion = criterion_line(criterion_);
        Report report(printer, PAGE_LIMIT, [&](Report& r) {
            print_heading(r, listing.value_or(Listing::address), criterion, report_date_);
        });
        if (!listing) {
            finish_listing(report);
            return {};
        }
        term_.put(20, 20, "              REPORT BEING PRINTED             ", HIGHLIGHT_BLINK);
        term_.refresh();

        FileFailure failure = started.ok() ? list_patients(report, *listing) : FileFailure{};
        finish_listing(report);
        return failure;
    }

    Session& session_;
    Terminal& term_;
    RelativeFile patients_;
    IndexedFile names_;
    Criterion criterion_;
    std::string report_date_;
};

void selected_records(Session& session) { SelectedRecords(session).run(); }

}  // namespace

KRV_PROGRAM("KRV01012", selected_records, Use::looking);

}  // namespace krv
