// KRV01005: the insurance statement (the attending dentist's statement). For one patient at a
// time the claim is gathered from the files, checked and completed on parts 1, 2, 3 and 3A,
// then printed at once or saved for the batch print; a statement of actual services adds its
// billing report entry and charges its services to the account. A patient with a second
// carrier can have the co-insurance statement with the two plans exchanged.
#include <functional>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "claims/claim.h"
#include "claims/claim_form.h"
#include "claims/claim_gathering.h"
#include "claims/claim_output.h"
#include "common/patient_screens.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/system_data.h"
#include "runtime/form.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"
#include "runtime/settings.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV01000";
constexpr std::string_view TITLE = " ATTENDING DENTISTS STATEMENT ";
constexpr int PART_3_LINES = 14;
constexpr Shape SPECIAL_FEE{4, 2, false};

// A screen of the claim: a form whose entry fields are bound to items of the claim. The items
// are moved into the fields when the form is built and back after every accept.
class ClaimScreen {
public:
    // Owns the entry fields that the stores refer to, so the stores may run only while this screen
    // lives.
    Form form;

    ClaimScreen() { form.clear_first().text(1, 26, TITLE, HIGHLIGHT); }

    // A text item of which the first `shown` characters are on the screen.
    void text(int line, int column, std::string& value, int shown) {
        EntryField& f = form.entry(line, column, shown);
        f.set_text(value.substr(0, static_cast<std::size_t>(shown)));
        // Field and item are held by reference, so the item bound here must outlive the accept; a
        // local copy would not do.
        stores_.push_back([&f, &value, shown] {
            std::size_t n = static_cast<std::size_t>(shown);
            // Only the shown part is replaced: of a 30-character item shown 27 wide, the last 3
            // characters stay as they were. An item shorter than the field keeps its own length,
            // so the item does not change size.
            value = fit(f.text(), std::min(n, value.size())) + (value.size() > n ? value.substr(n) : "");
        });
    }
    // One box of a group of boxes ("X" or space, or whatever was typed).
    void box(int line, int column, std::string& boxes, int n) {
        EntryField& f = form.entry(line, column, 1);
        std::size_t at = static_cast<std::size_t>(n);
        f.set_text(boxes.substr(at, 1));
        // Takes the first character without a test, so it rests on text() giving the field's
        // character even when it is blank; n must lie inside the boxes text.
        stores_.push_back([&f, &boxes, at] { boxes[at] = f.text()[0]; });
    }
    // Month, day and year of a YYMMDD date, zero shown blank.
    void date(int line, int column, std::string& yymmdd) {
        DateEntry d = form.date(line, column);
        d.set_yymmdd(yymmdd);
        // The date entry is copied into the store, since the local one is gone by the time of the
        // accept; the date itself is held by reference.
        stores_.push_back([d, &yymmdd] { yymmdd = d.yymmdd(); });
    }
    // A social security number as 3, 2 and 4 digits with hyphens between.
    void ssn(int line, int column, std::string& digits, bool blank_when_zero) {
        EntryField* parts[3];
        const int lengths[3] = {3, 2, 4};
        // Screen offsets of the three parts. Each hyphen before a part takes one column, so the
        // offset less the part's index is its place in the digits: 0, 4 - 1 = 3 and 7 - 2 = 5.
        const int offsets[3] = {0, 4, 7};
        for (int i = 0; i < 3; ++i) {
            parts[i] = &form.number(line, column + offsets[i], Shape{lengths[i]});
            if (i < 2) form.text(line, column + offsets[i] + lengths[i], "-");
            bool blank = blank_when_zero && digits == "000000000";
            parts[i]->set_text(blank ? "" : digits.substr(static_cast<std::size_t>(offsets[i] - i), lengths[i]));
        }
        stores_.push_back([parts, &digits] {
            // Each part is filled up with zeros again, so the item goes back as nine digits: 12, 3
            // and 45 give 012030045.
            digits = zero_filled(parts[0]->value(), Shape{3}) + zero_filled(parts[1]->value(), Shape{2}) +
                     zero_filled(parts[2]->value(), Shape{4});
        });
    }
    void count(int line, int column, int& value) {
        EntryField& f = form.number(line, column, Shape{2});
        f.set_value(value);
        // The field has two digits, so the narrowing to int loses nothing.
        stores_.push_back([&f, &value] { value = static_cast<int>(f.value()); });
    }

    // Shows the form and runs the stores whatever key ended the entry, so the claim holds what was
    // typed even after Esc or F1. Callers decide on the key only afterwards.
    int accept(Terminal& term) {
        int code = form.show_and_accept(term);
        for (auto& store : stores_) store();
        return code;
    }

private:
    // One write-back for each bound item, run in the order in which the fields were added.
    std::vector<std::function<void()>> stores_;
};

// A service line as parts 3 and 3A show it, 68 characters from column 7: tooth, surface,
// description, date, procedure and fee under the heading of part 3.
std::string shown_service_line(const ServiceLine& s) {
    // The replaces below rely on each item having exactly the width it overwrites (tooth 2,
    // surface 4, description 25, procedure 5); another width would shift all the columns after it.
    std::string t(68, ' ');
    if (is_blank(s.description)) return t;
    t.replace(0, 2, s.tooth);
    t.replace(7, 4, s.surface);
    t.replace(16, 25, s.description);
    // The line keeps its date as month, day and year: 022894 is shown as 02/28/94.
    if (s.has_date()) t.replace(42, 8, s.date.substr(0, 2) + "/" + s.date.substr(2, 2) + "/" + s.date.substr(4, 2));
    // A second description line is entered without a procedure; this test keeps the fee column
    // empty for it.
    if (!is_blank(s.procedure)) {
        t.replace(52, 5, s.procedure);
        t.replace(60, 7, edit(s.fee, "ZZZZ.99"));
    }
    return t;
}

// "00000" and "99999" are the fee schedule's own records, never a procedure.

std::string keyed_date(const DateEntry& d) {
    // Turns the date entry's order into that of the service lines: 940228 becomes 022894.
    std::string yymmdd = d.yymmdd();
    return yymmdd.substr(2, 4) + yymmdd.substr(0, 2);  // month, day, year
}

class InsuranceStatement {
public:
    explicit InsuranceStatement(Session& session)
        : session_(session),
          term_(session.term),
          patients_(patient_file(session.dir())),
          charts_(chart_index(session.dir())),
          procedures_(procedure_file(session.dir())),
          companies_(company_file(session.dir())),
          claim_forms_(save_report_file(session.dir())),
          billing_entries_(save_print_file(session.dir())),
          transactions_(transaction_file(session.dir())) {}

    void run();

private:
    // How the work on a patient ends: next_patient goes back to the chart prompt, start_over
    // gathers the same patient's claim again, and leave ends the loop in run.
    enum class Step { next_patient, start_over, leave };
    // How a screen of the claim ends: on to the next part (or the output), back to the part
    // before, the patient started over, or the program left.
    enum class Go { forward, back, start_over, leave };

    bool open_files();
    void close_files();
    std::optional<std::string> chart_prompt();
    Step one_patient(const std::string& chart);
    Step one_claim(const std::string& patient);
    ClaimSources sources();
    RelatedAnswer ask_related(std::string_view chart);

    Go entry();
    Go part_1(bool co_insurance);
    Go part_2();
    Go service_lines();
    void show_part_3(bool part_3a, EntryField*& tooth, EntryField*& surface, DateEntry& date, EntryField*& procedure,
                     EntryField*& fee, Form& form);
    // damaged, undescribed: a procedure whose record is damaged or has no description cannot
    // be used; it would give a claim line that does not show what it charges.
    enum class LineEntry { added, not_on_file, damaged, undescribed, bad_date, too_much, failed };
    LineEntry add_line(std::size_t& next, const ServiceLine& typed, std::int64_t keyed_fee);
    void show_procedure_not_on_file();
    void show_procedure_box(std::string_view first, std::string_view second);

    Step output();
    Step output_claim(bool print_now, bool co_insurance);
    Step print_now();
    void bookkeeping(bool with_form, bool co_insurance, bool printed);
    // Only an N turns the filling in on; any other value, a blank included, leaves it off. Needs
    // the system data that run reads at its start.
    bool fill_in_dentist() const { return get(system_.records[1], SYS_PREPRINTED_CLAIMS) == "N"; }

    Session& session_;
    Terminal& term_;
    RelativeFile patients_;
    IndexedFile charts_;
    IndexedFile procedures_;
    RelativeFile companies_;
    // Not opened by open_files: append_as_one opens and closes them around the records of each
    // claim.
    SequentialFile claim_forms_, billing_entries_, transactions_;
    SystemData system_;
    std::string today_;
    // The claim in work. gather_claim clears and fills it, the screens change it in place, and
    // exchange_plans turns it into the co-insurance statement.
    Claim claim_;
    bool done_ = false;  // the run ends (a failure reported) or has been transferred
};

bool InsuranceStatement::open_files() {
    // The braced list carries out all four opens, in this order, before the loop looks at a
    // status. So the failure reported is the first in the list, and files after it may be open
    // already; run closes all four either way.
    for (auto [name, status] : {std::pair{PATIENT_FILE, patients_.open(OpenMode::input)},
                                std::pair{CHART_INDEX_FILE, charts_.open(OpenMode::input)},
                                std::pair{PROCEDURE_FILE, procedures_.open(OpenMode::input)},
                                std::pair{COMPANY_FILE, companies_.open(OpenMode::input)}}) {
        if (!status.ok()) {
            end_run_on(session_, FileFailure(name, status));
            done_ = true;
            return false;
        }
    }
    return true;
}

void InsuranceStatement::close_files() {
    std::ignore = patients_.close();
    std::ignore = charts_.close();
    std::ignore = procedures_.close();
    std::ignore = companies_.close();
}

void InsuranceStatement::run() {
    // The dentist's name, address, taxpayer id and license go on every claim: without both
    // records the run ends on the file's report, before any claim is begun.
    if (Status s = read_system_data(session_.dir(), 2, system_); !s.ok()) return end_run_on(session_, {SYSTEM_FILE, s});
    today_ = session_.today();
    if (open_files()) {
        while (!done_) {
            std::optional<std::string> chart = chart_prompt();
            if (!chart) break;
            if (one_patient(*chart) == Step::leave) break;
        }
    }
    close_files();
    if (!done_) session_.transfer(MENU);
}

// The chart prompt until a chart other than 000000 is given; nullopt for Esc.
std::optional<std::string> InsuranceStatement::chart_prompt() {
    for (;;) {
        Form form;
        form.clear_first().text(1, 26, TITLE, HIGHLIGHT).text(5, 30, "PATIENT CHART #");
        EntryField& chart_field = form.number(5, 46, CHART_SHAPE);
        form.text(24, 70, "ESC-EXIT");
        if (form.show_and_accept(term_) == KEY_ESC) return std::nullopt;
        // Charts are looked up by six digits, so 123 becomes 000123. A zero entry gives 000000,
        // which is no chart, and the prompt is shown again.
        std::string chart = encode_unsigned(chart_field.value(), 6);
        if (chart == "000000") continue;
        return chart;
    }
}

InsuranceStatement::Step InsuranceStatement::one_patient(const std::string& chart) {
    PatientLookup found = look_up_chart(charts_, patients_, chart);
    switch (found.result) {
        case PatientLookup::found: break;
        case PatientLookup::not_on_file:
            // Blanks the row of the prompt and the typed chart, since the message goes into the
            // same row.
            term_.put(5, 1, std::string(80, ' '));
            term_.put(5, 28, "REQUESTED CHART NOT FOUND", HIGHLIGHT);
            session_.pause(3);
            return Step::next_patient;
        case PatientLookup::master_missing:
            // The index knows the chart but its master record is missing. The files disagree, so
            // the run ends as fatal instead of asking for the next chart.
            term_.put(7, 1, "MASTER RECORD NOT FOUND - STATUS = " + found.status.text());
            session_.pause(3);
            session_.end_run(FATAL_END);
            done_ = true;
            return Step::leave;
        case PatientLookup::error:
            end_run_on(session_, found.failure());
            done_ = true;
            return Step::leave;
    }
    // Each start over gathers from the patient record read above; what was typed is dropped, but
    // the patient is not read again.
    for (;;) {
        Step step = one_claim(found.record);
        if (step != Step::start_over) return step;
    }
}

// Gathers the claim and takes it through the screens and the output. start_over: gather the
// same patient again.
InsuranceStatement::Step InsuranceStatement::one_claim(const std::string& patient) {
    switch (gather_claim(patient, system_.records[0], system_.records[1], sources(), claim_)) {
        case GatherEnd::ready: break;
        case GatherEnd::abandoned: return Step::next_patient;
        case GatherEnd::leave: return Step::leave;
    }
    switch (entry()) {
        case Go::forward: return output();
        case Go::start_over: return Step::start_over;
        // Only leave arrives here: part 1 has no way back when it is the first screen, so entry
        // does not return back.
        default: return Step::leave;
    }
}

// The functions hold this object and read through its files, so they may be called only while it
// lives and after open_files.
ClaimSources InsuranceStatement::sources() {
    ClaimSources s;
    s.company = [this](int number) -> std::optional<std::string> {
        std::string record;
        // Record 1 of the company file is its header, so company 1 is in record 2 and company 999
        // in record 1000.
        Status status = companies_.read(static_cast<std::uint32_t>(number + 1), record);
        // The caller gets the same nullopt for a hard error as for a company not on file, so the
        // error has to be shown here.
        if (status.hard_error()) file_error_report(session_, COMPANY_FILE, status);
        if (!status.ok()) return std::nullopt;
        return record;
    };
    s.insured = [this](std::string_view chart) {
        PatientLookup found = look_up_chart(charts_, patients_, chart);
        if (found.result == PatientLookup::found) return InsuredRecord{InsuredRecord::found, found.record};
        if (found.result == PatientLookup::error) {
            end_run_on(session_, found.failure());
            // Set together with the report, so that run ends without a transfer to the menu once
            // the gathering has stopped.
            done_ = true;
            return InsuredRecord{InsuredRecord::failed, ""};
        }
        // An insured person whose master record is missing also counts as not on file, whereas for
        // the patient the same case ends the run in one_patient.
        return InsuredRecord{InsuredRecord::not_on_file, ""};
    };
    s.related_not_found = [this](std::string_view chart) { return ask_related(chart); };
    return s;
}

RelatedAnswer InsuranceStatement::ask_related(std::string_view chart) {
    term_.clear();
    term_.put(1, 26, TITLE, HIGHLIGHT);
    term_.put(10, 20, "RELATED CHART NOT FOUND - CHART #");
    term_.put(10, 54, chart);
    term_.put(12, 32, "CONTINUE (Y/N)?");
    // A reply other than yes, no or Esc repeats the question; the screen above it stays as drawn.
    for (;;) {
        YesNo answer = ask_yes_no(term_, 12, 48);
        if (answer.reply == YesNo::esc) return RelatedAnswer::leave;
        if (answer.reply == YesNo::yes) return RelatedAnswer::go_on;
        if (answer.reply == YesNo::no) return RelatedAnswer::abandon;
    }
}

// ---- parts 1, 2, 3 and 3A ----

InsuranceStatement::Go InsuranceStatement::entry() {
    // Forward adds one to the part and back takes one away. The part stays within 1 to 3, because
    // part 1 does not answer back here and forward from part 3 returns before the sum. Part 3A is
    // handled inside service_lines.
    int part = 1;
    for (;;) {
        Go go = part == 1 ? part_1(false) : part == 2 ? part_2() : service_lines();
        if (go == Go::leave || go == Go::start_over) return go;
        if (go == Go::forward && part == 3) return Go::forward;
        part += go == Go::forward ? 1 : -1;
    }
}

// Part 1; with co_insurance the co-insurance statement's part 1, where F1 goes forward to
// its output and Esc back (the statement is given up).
InsuranceStatement::Go InsuranceStatement::part_1(bool co_insurance) {
    for (;;) {
        Claim& c = claim_;
        ClaimScreen s;
        Form& f = s.form;
        if (co_insurance) f.text(2, 30, "CO-INSURANCE STATEMENT");
        s.box(3, 3, c.estimate, 0);
        f.text(3, 6, "PRE-TREATMENT ESTIMATE").text(3, 41, "CARRIER - NAME AND ADDRESS");
        s.box(4, 3, c.actual, 0);
        f.text(4, 6, "STATEMENT OF ACTUAL SERVICES");
        for (int i = 0; i < 3; ++i) s.text(4 + i, 41, c.carrier[static_cast<std::size_t>(i)], 40);
        f.text(8, 1, "PATIENT NAME").text(8, 28, "S/SP/C/O").text(8, 39, "M/F").text(8, 44, "BIRTHDAY");
        f.text(8, 55, "SCHOOL/CITY");
        s.text(9, 1, c.patient_name, 25);
        const int relation_columns[4] = {28, 31, 33, 35};
        for (int i = 0; i < 4; ++i) s.box(9, relation_columns[i], c.relation, i);
        s.box(9, 39, c.sex, 0);
        s.box(9, 41, c.sex, 1);
        s.date(9, 44, c.birth);
        s.text(9, 55, c.school, 20);
        f.text(11, 1, "EMPLOYEE/SUB NAME/ADDRESS").text(11, 30, "E/S").text(11, 34, "SOCSEC");
        f.text(11, 42, "EMP/SUB BthDATE").text(11, 65, "GROUP NUMBER");
        s.text(12, 1, c.subscriber_name, 27);
        s.ssn(12, 30, c.subscriber_ssn, false);
        s.date(12, 45, c.subscriber_birth);
        s.text(12, 65, c.group, 12);
        s.text(13, 1, c.subscriber_address, 27);
        s.text(14, 1, c.subscriber_city, 27);
        f.text(14, 43, "EMPLOYER (COMPANY) NAME & ADDRESS");
        s.text(15, 43, c.employer, 14);
        s.text(16, 43, c.employer_address, 27);
        f.text(18, 1, "OTHER PLAN").text(18, 22, "OTHER NAME/ADDRESS").text(18, 49, "GROUP");
        f.text(18, 60, "EMP NAME-ADDRESS");
        f.text(19, 1, "DENT ");
        s.text(19, 6, c.dental_plan, 13);
        s.text(19, 22, c.other_carrier[0], 23);
        s.text(19, 49, c.other_group, 10);
        s.text(19, 60, c.other_employer[0], 21);
        f.text(20, 1, "MED ");
        s.text(20, 6, c.medical_plan, 13);
        s.text(20, 22, c.other_carrier[1], 23);
        s.text(20, 60, c.other_employer[1], 21);
        f.text(21, 1, "EMP/SUB NAME (IF DIFF)").text(21, 27, "EMP/SUB SS #").text(21, 42, "EMP/SUB BthDATE");
        f.text(21, 58, "SELF  SP  CHILD  OTHER");
        s.text(22, 1, c.other_name, 26);  // the social security number starts in column 27
        s.ssn(22, 27, c.other_ssn, true);
        s.date(22, 42, c.other_birth);
        const int other_columns[4] = {59, 63, 69, 77};
        for (int i = 0; i < 4; ++i) s.box(22, other_columns[i], c.other_relation, i);
        if (co_insurance) {
            add_boxed_key_legend(f, 24, {{1, "F1", " PRINT CO-INS STATEMENT"}});
            add_key_legend(f, 24, {{70, "ESC", "EXIT"}}, NORMAL);
        } else {
            add_key_legend(f, 24,
                           {{1, "F1", "START OVER"}, {16, "F2", "CORRECT"}, {46, "F4", "PART 2"}, {70, "ESC", "EXIT"}},
                           NORMAL);
        }
        int code = s.accept(term_);
        if (co_insurance) {
            if (code == KEY_F1) return Go::forward;
            if (code == KEY_ESC) return Go::back;
            continue;
        }
        if (code == KEY_ESC) return Go::leave;
        if (code == KEY_F1) return Go::start_over;
        if (code == KEY_F4) return Go::forward;
    }
}

// Part 2: F4 goes on to part 3 with normal fees, F5 with special fees; F3 back to part 1.
InsuranceStatement::Go InsuranceStatement::part_2() {
    for (;;) {
        Claim& c = claim_;
        ClaimScreen s;
        Form& f = s.form;
        f.text(2, 37, " PART 2 ");
        f.text(4, 1, c.kind_word()).text(4, 10, "  FOR PATIENT").text(4, 24, c.patient_name);
        f.text(4, 61, "CHART NUMBER").text(5, 64, shown_chart(c.chart));
        f.text(6, 1, "ATTENDING DENTIST INFORMATION").text(6, 50, "NO YES DESCRIPTION & DATES");
        struct Question {
            int line;
            const char* label;
            std::string* boxes;
            std::string* text;
        } questions[] = {
            {7, "OCC INJ ", &c.occupational, &c.occupational_text},
            {8, "AUTO ACC", &c.auto_accident, nullptr},
            {9, "OTHR ACC", &c.other_accident, &c.other_accident_text},
            {10, "OTRH PLN", &c.other_plan, &c.other_plan_text},
        };
        EntryField* auto_text = nullptr;
        for (const Question& q : questions) {
            f.text(q.line, 42, q.label);
            s.box(q.line, 51, *q.boxes, 0);
            s.box(q.line, 54, *q.boxes, 1);
            if (q.text) {
                s.text(q.line, 57, *q.text, 24);
            } else {
                auto_text = &f.entry(q.line, 57, 24);  // 20 kept
                auto_text->set_text(c.auto_text);
            }
        }
        f.text(11, 57, "REPL REASON   DATE PRIOR");
        f.text(12, 42, "INIT PRO");
        s.box(12, 51, c.prosthesis, 0);
        s.box(12, 54, c.prosthesis, 1);
        s.text(12, 57, c.replacement_reason, 15);
        s.date(12, 72, c.prior_placement);
        f.text(13, 59, "DATE PLACED").text(13, 74, "MO REM");
        f.text(14, 1, "FIRST VISIT").text(14, 15, "OFF/HOSP/ECF/OTH").text(14, 42, "ORTHO?");
        s.box(14, 51, c.orthodontics, 0);
        s.box(14, 54, c.orthodontics, 1);
        s.date(14, 61, c.appliances_placed);
        s.count(14, 76, c.months_remaining);
        s.date(15, 2, c.first_visit);
        const int place_columns[4] = {16, 20, 25, 29};
        for (int i = 0; i < 4; ++i) s.box(15, place_columns[i], c.place, i);
        f.text(17, 1, "RADIOGRAPHS ENCLOSED").text(17, 23, "NO");
        s.box(17, 26, c.radiographs, 0);
        f.text(17, 29, "YES");
        s.box(17, 33, c.radiographs, 1);
        f.text(17, 41, "HOW MANY");
        s.count(17, 50, c.radiograph_count);
        add_key_legend(f, 24,
                       {{1, "F1", "START OVER"},
                        {16, "F2", "CORRECT"},
                        {31, "F3", "PART 1"},
                        {46, "F4", "PART 3"},
                        {58, "F5", "SPECIAL"},
                        {70, "ESC", "EXIT"}},
                       NORMAL);
        int code = s.accept(term_);
        c.auto_text = fit(auto_text->text(), 20);
        switch (code) {
            case KEY_ESC: return Go::leave;
            case KEY_F1: return Go::start_over;
            case KEY_F3: return Go::back;
            case KEY_F4: c.special_fees = false; return Go::forward;
            case KEY_F5: c.special_fees = true; return Go::forward;
            default: break;
        }
    }
}

void InsuranceStatement::show_part_3(bool part_3a, EntryField*& tooth, EntryField*& surface, DateEntry& date,
                                     EntryField*& procedure, EntryField*& fee, Form& form) {
    const Claim& c = claim_;
    form.clear_first().text(1, 26, TITLE, HIGHLIGHT);
    form.text(2, 38, part_3a ? "PART 3A" : "PART 3");
    form.text(4, 1, c.kind_word()).text(4, 11, "FOR PATIENT").text(4, 56, "CHART NUMBER");
    form.text(5, 11, c.patient_name).text(5, 59, shown_chart(c.chart));
    form.text(6, 6,
              part_3a ? "TOOTH  SURFACE   DESCRIPTION            DATE   PROC #     FEE  "
                      : "TOOTH  SURFACE   DESCRIPTION                 DATE    PROC #     FEE ");
    int first = part_3a ? PART_3_LINES : 0, count = part_3a ? SERVICE_LINES - PART_3_LINES : PART_3_LINES;
    for (int i = 0; i < count; ++i)
        form.text(7 + i, 7, shown_service_line(c.lines[static_cast<std::size_t>(first + i)]));
    form.text(21, 3, "==>");
    tooth = &form.entry(21, 7, 2);
    surface = &form.entry(21, 14, 4);
    date = form.date(21, 49);
    procedure = &form.entry(21, 59, 5);
    fee = c.special_fees ? &form.number(21, 67, SPECIAL_FEE) : nullptr;
    form.text(22, 55, "TOTAL FEE").text(22, 65, edit(c.total, "ZZ,ZZZ.99"));
    add_key_legend(form, 24, {{1, "F1", "START OVER"}}, NORMAL);
    if (!part_3a) add_key_legend(form, 24, {{31, "F3", "PART 2"}, {46, "F4", "PART 3A"}}, NORMAL);
    add_key_legend(form, 24, {{60, "F5", "END"}, {70, "ESC", "EXIT"}}, NORMAL);
}

// Parts 3 and 3A: F5 or a full table ends the entry (forward), F3 goes back to part 2.
InsuranceStatement::Go InsuranceStatement::service_lines() {
    Claim& c = claim_;
    c.lines = {};
    c.total = 0;
    std::size_t next = 0;
    bool look_at_3a = false;  // F4 on part 3: part 3A for one entry, then the screen of the next line
    std::string last_date = "000000";
    while (next < SERVICE_LINES) {
        bool part_3a = next >= PART_3_LINES || look_at_3a;
        look_at_3a = false;
        Form form;
        EntryField *tooth = nullptr, *surface = nullptr, *procedure = nullptr, *fee = nullptr;
        DateEntry date{};
        show_part_3(part_3a, tooth, surface, date, procedure, fee, form);
        date.set_yymmdd(last_date.substr(4, 2) + last_date.substr(0, 4));
        int code = form.show_and_accept(term_);
        if (code == KEY_ESC) return Go::leave;
        if (code == KEY_F1) return Go::start_over;
        if (code == KEY_F5) return Go::forward;
        if (!part_3a && code == KEY_F3) return Go::back;
        if (!part_3a && code == KEY_F4) {
            look_at_3a = true;
            continue;
        }
        if (part_3a && (code == KEY_F3 || code == KEY_F4)) continue;
        ServiceLine typed;
        typed.tooth = tooth->text();
        typed.surface = surface->text();
        typed.date = keyed_date(date);
        typed.procedure = procedure->text();
        switch (add_line(next, typed, fee ? fee->value() : 0)) {
            case LineEntry::added: last_date = typed.date; break;
            case LineEntry::not_on_file: show_procedure_not_on_file(); break;
            case LineEntry::damaged: show_procedure_box("cannot be used:", "its record is damaged."); break;
            case LineEntry::undescribed: show_procedure_box("cannot be used:", "it has no description."); break;
            case LineEntry::bad_date:
                term_.put(23, 20, "INVALID DATE - NOT ADDED", HIGHLIGHT);
                session_.pause(3);
                break;
            case LineEntry::too_much:
                term_.put(23, 20, "TOTAL FEE WOULD BE ABOVE 99,999.99 - NOT ADDED", HIGHLIGHT);
                session_.pause(3);
                break;
            case LineEntry::failed: return Go::leave;
        }
    }
    return Go::forward;
}

// Enters a typed line as line `next` (and its second description line after it).
InsuranceStatement::LineEntry InsuranceStatement::add_line(std::size_t& next, const ServiceLine& typed,
                                                           std::int64_t keyed_fee) {
    if (is_reserved_procedure(typed.procedure)) return LineEntry::not_on_file;
    // A charge dated 99/99/99 would be taken for the trailer of its account in the bill file.
    if (typed.date == "999999") return LineEntry::bad_date;
    std::string record;
    Status status = procedures_.read(typed.procedure, record);
    if (status.invalid_key()) return LineEntry::not_on_file;
    if (!status.ok()) {
        end_run_on(session_, FileFailure(PROCEDURE_FILE, status));
        done_ = true;
        return LineEntry::failed;
    }
    std::optional<std::int64_t> office_fee = unsigned_field(record, PROC_FEE);
    if (!office_fee && !claim_.special_fees) return LineEntry::damaged;
    if (is_blank(get(record, PROC_DESC_1))) return LineEntry::undescribed;
    std::int64_t fee = claim_.special_fees ? keyed_fee : *office_fee;
    if (fee > LINE_FEE_LIMIT || claim_.total + fee > TOTAL_FEE_LIMIT) return LineEntry::too_much;
    ServiceLine& line = claim_.lines[next++];
    line = typed;
    line.description = fit(std::string(get(record, PROC_DESC_1)) + " ", 25);
    line.fee = fee;
    claim_.total += fee;
    std::string_view second = get(record, PROC_DESC_2);
    if (!is_blank(second) && next < SERVICE_LINES) {
        ServiceLine& more = claim_.lines[next++];
        more.description = fit(std::string(second) + " ", 25);
    }
    return LineEntry::added;
}

void InsuranceStatement::show_procedure_not_on_file() { show_procedure_box("not on file.", ""); }

// The procedure box: "Procedure" and the first text on line 12, the second under it.
void InsuranceStatement::show_procedure_box(std::string_view first, std::string_view second) {
    for (int line = 9; line <= 15; ++line) term_.put(line, 21, std::string(40, ' '));
    draw_frame(term_, 9, 21, 15, 60);
    term_.put(12, 25, "Procedure");
    term_.put(12, 41, first);
    term_.put(13, 25, second);
    session_.pause(3);
}

// ---- the output of the claim ----

// A "(Y/N)" answer of the claim's output: asked again, with the bell, until it is one (Esc and
// the function keys too).
constexpr YesNoOptions YES_OR_NO{.bell = true, .ask_again = true, .esc_answers = false};

// A one-key answer at line, column, asked again until it is one of `answers` (upper or lower
// case); returns it in upper case.
char one_of(Terminal& term, int line, int column, std::string_view answers) {
    for (;;) {
        // Holds the answer field alone and does not clear the screen, so the question that the
        // caller put there stays visible.
        Form question;
        question.auto_complete().bell();
        EntryField& answer = question.entry(line, column, 1);
        // The ending key is not looked at: Esc gives no way out, and only one of the answers ends
        // the loop.
        question.show_and_accept(term);
        char c = answer.text()[0];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        // `answers` must be given in upper case, as the typed letter is raised before the search.
        if (c != ' ' && answers.find(c) != std::string_view::npos) return c;
    }
}

InsuranceStatement::Step InsuranceStatement::output() {
    term_.clear();
    term_.put(1, 26, TITLE, HIGHLIGHT);
    term_.put(5, 28, "PRINT NOW OR SAVE (N/S)?");
    bool printing = one_of(term_, 5, 54, "NS") == 'N';
    Step step = output_claim(printing, false);
    if (step != Step::next_patient || !has_second_carrier(claim_)) return step;

    term_.clear();
    term_.put(1, 26, TITLE, HIGHLIGHT);
    term_.put(5, 30, "CO-INSURANCE DETECTED");
    term_.put(7, 23, "PRINT CO-INSURANCE STATEMENT (Y/N)?");
    if (ask_yes_no(term_, 7, 59, YES_OR_NO).reply == YesNo::no) return Step::next_patient;
    exchange_plans(claim_);
    if (part_1(true) != Go::forward) return Step::next_patient;  // Esc: no statement
    return output_claim(printing, true);
}

// Prints (with the reprint loop) or saves the claim, then its bookkeeping.
InsuranceStatement::Step InsuranceStatement::output_claim(bool printing, bool co_insurance) {
    if (printing) {
        // Records are written only after the operator has declined another copy, so reprints do
        // not add entries. Leaving at the printer wait writes none.
        Step step = print_now();
        if (step == Step::leave) return step;
        if (claim_.is_actual()) bookkeeping(false, co_insurance, true);
    } else {
        term_.put(10, 38, "SAVING", HIGHLIGHT);
        term_.refresh();
        // Called for an estimate too, as its form has to be saved; bookkeeping then leaves out the
        // billing entry and the charges.
        bookkeeping(true, co_insurance, false);
    }
    return done_ ? Step::leave : Step::next_patient;
}

InsuranceStatement::Step InsuranceStatement::print_now() {
    const FormImage image = form_image(claim_, FormUse::print_now, fill_in_dentist());
    for (;;) {
        if (!wait_for_printer(session_, MENU)) {
            done_ = true;
            return Step::leave;
        }
        term_.clear();
        term_.put(10, 33, "P R I N T I N G ");
        term_.refresh();
        PrintFile printer = session_printer(session_, "ATTENDING DENTISTS STATEMENT");
        Status status = printer.open();
        if (status.ok()) {
            status = print_form(printer, image);
            Status closed = printer.close();
            if (status.ok()) status = closed;
        }
        if (!status.ok()) file_error_report(session_, printer.name(), status);
        term_.clear();
        term_.put(1, 26, TITLE, HIGHLIGHT);
        term_.put(5, 31, "REPRINT FORM (Y/N)?");
        if (ask_yes_no(term_, 5, 51, YES_OR_NO).reply == YesNo::no) return Step::next_patient;
    }
}

// The records of the claim, appended as one change: the saved form (when saving), the billing
// report entry (a statement of actual services; not for a saved co-insurance statement) and
// the charges (actual services of the claim itself; on the print path not with the billing
// interface off).
void InsuranceStatement::bookkeeping(bool with_form, bool co_insurance, bool printed) {
    const Claim& c = claim_;
    std::vector<Append> appends;
    if (with_form) appends.push_back({&claim_forms_, saved_form(form_image(c, FormUse::save, fill_in_dentist()))});
    // For actual services a printed co-insurance statement thus gets a billing entry and no
    // charges, and a saved one gets neither, leaving its form as the only block.
    bool entry = c.is_actual() && (printed || !co_insurance);
    // The co-insurance statement lists the same services as the first one, so charging it would
    // put them on the account twice. The billing interface field is looked at only for printed
    // claims; a saved one is charged whatever it holds.
    bool charges = c.is_actual() && !co_insurance &&
                   !(printed && get(system_.records[1], SYS_BILLING_INTERFACE) == "O");
    if (entry) appends.push_back({&billing_entries_, billing_entry(c)});
    if (charges) appends.push_back({&transactions_, charge_records(c, today_)});
    // All blocks go in one call, so that charges cannot reach the account without the billing
    // entry, or without the form when it is saved.
    FileFailure failure = append_as_one(appends);
    if (failure.failed()) report_failure(session_, failure);
}

void insurance_statement(Session& session) {
    InsuranceStatement program(session);
    program.run();
}

}  // namespace

KRV_PROGRAM("KRV01005", insurance_statement, Use::entering);

}  // namespace krv
