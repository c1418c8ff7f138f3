// KRV01009: the mass update of a recall date. The operator chooses one of the nine recall
// dates, enters the date to post and the charts of the patients concerned; the program then
// posts the date to every one of them and prints the "MASS UPDATE" report. Posting "LAST OH"
// also sets "NEXT OH" from the patient's recall interval.
//
// The charts are entered with the other terminals working; the program takes the files alone
// only for the posting, and gives them back before the report is printed. When it cannot have
// them (the operator gives up the wait), the chart entry comes back with every chart kept.
//
// Every rewrite of a run is held and committed as one change of PATIENT.DAT: a run stopped
// before the commit changes no patient. A patient whose recall interval is damaged is listed as
// not posted and the others are posted; when the posting cannot go on (a chart entry without its
// patient, a rewrite that fails) the patients posted before stay posted, as the report lists
// them. The report is printed after the commit, so it never lists a posting that did not happen.
#include <array>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/patient_screens.h"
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
#include "runtime/settings.h"

namespace krv {

namespace {

constexpr std::string_view MENU = "KRV01000";
constexpr std::string_view NO_CHART = "000000";
// The chart list has 500 slots; the first six hold zeros for the "LAST SIX ENTRIES" line.
constexpr std::size_t MAX_CHARTS = 494;
constexpr int PAGE_LIMIT = 60;

// ---- dates ----

// Two-digit years 50-99 are 1950-1999, 00-49 are 2000-2049.
bool is_leap_year(int yy) {
    const int year = yy >= 50 ? 1900 + yy : 2000 + yy;
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int days_in_month(int month, int yy) {
    static constexpr int DAYS[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(yy) ? 29 : DAYS[month - 1];
}

bool is_date_to_post(std::string_view yymmdd) {
    auto yy = decode_unsigned(yymmdd.substr(0, 2));
    auto mm = decode_unsigned(yymmdd.substr(2, 2));
    auto dd = decode_unsigned(yymmdd.substr(4, 2));
    if (!yy || !mm || !dd || *mm < 1 || *mm > 12) return false;
    return *dd >= 1 && *dd <= days_in_month(static_cast<int>(*mm), static_cast<int>(*yy));
}

// "NEXT OH" from the posted "LAST OH" and the patient's recall interval (spaces count as 0).
// Months above 12 carry into the year, days above 30 into the months; a day past the end of
// its month becomes the 1st of the next. The year after 99 is 00. No value when the interval
// is not digits.
std::optional<std::string> next_oh(std::string_view posted, std::string_view patient) {
    auto interval_months = unsigned_field(patient, PAT_RECALL_MONTHS, true);
    auto interval_days = unsigned_field(patient, PAT_RECALL_DAYS, true);
    if (!interval_months || !interval_days) return std::nullopt;
    int year = static_cast<int>(*decode_unsigned(posted.substr(0, 2)));
    int months = static_cast<int>(*decode_unsigned(posted.substr(2, 2)) + *interval_months);
    int days = static_cast<int>(*decode_unsigned(posted.substr(4, 2)) + *interval_days);
    auto next_year = [&] { year = (year + 1) % 100; };
    for (;;) {
        if (months > 12) {
            months -= 12;
            next_year();
        } else if (days > 30) {
            days -= 30;
            ++months;
        } else {
            break;
        }
    }
    if (months == 2 && days > 28) {
        months = 3;
        days = 1;
    }
    if ((months == 4 || months == 6 || months == 9 || months == 11) && days > 30) {
        days = 1;
        ++months;
    }
    if (days > 31) {
        days = 1;
        if (++months > 12) {
            months = 1;
            next_year();
        }
    }
    return encode_unsigned(year, 2) + encode_unsigned(months, 2) + encode_unsigned(days, 2);
}

// ---- the report ----

std::string patient_line(std::string_view chart, std::string_view patient) {
    std::string line = blank_line();
    place(line, 1, chart);
    place(line, 11, get(patient, PAT_LAST_NAME));
    place(line, 33, get(patient, PAT_FIRST_NAME));
    return line;
}

std::string detail_line(std::string_view chart, std::string_view patient, std::string_view posted) {
    std::string line = patient_line(chart, patient);
    place(line, 50, mm_dd_yy(posted));
    return line;
}

// A patient left as it was: its recall interval is not digits, so "NEXT OH" cannot be computed.
std::string not_posted_line(std::string_view chart, std::string_view patient) {
    std::string line = patient_line(chart, patient);
    place(line, 50, "NOT POSTED: BAD RECALL INTERVAL");
    return line;
}

std::string not_on_file_line(std::string_view chart) {
    std::string line = blank_line();
    place(line, 1, chart);
    place(line, 11, "THIS CHART NUMBER IS NOT ON FILE");
    return line;
}

void print_heading(Report& r, const std::string& report_date, const std::string& field_name) {
    r.title(line_with(35, "MASS UPDATE"));
    r.line(line_with({{1, "DATE: "},
                      {7, report_date},
                      {31, "UPDATING "},
                      {40, field_name},
                      {71, "PAGE: "},
                      {77, edit(r.page(), "ZZZ9")}}));
    r.line(REPORT_RULE);
    r.line("CHART #   LAST NAME             FIRST NAME     DATE POSTED");
    r.line(REPORT_RULE);
    r.line(blank_line());
}

// ---- the program ----

class MassUpdate {
public:
    explicit MassUpdate(Session& session)
        : session_(session),
          term_(session.term),
          patients_(patient_file(session.dir())),
          charts_(chart_index(session.dir())) {}

    void run() {
        std::optional<std::array<std::string, 9>> names = office_recall_names(session_);
        if (!names) return leave();
        names_ = *names;
        if (!choose_field() || !enter_date()) return leave();
        for (;;) {
            if (!enter_charts()) return;
            if (post() != Posted::not_alone) return;
        }
    }

private:
    enum class Posted { done, not_alone };

    // What posting the charts came to: the lines of the report, and the file and status that
    // stopped it (no file when every chart was dealt with).
    struct Posting {
        std::vector<std::string> lines;
        std::string failed_file;
        Status status;
    };

    // Entry N of the field-name table: the office's name of recall date N - 1 and a space.
    std::string field_name() const { return names_[selection_ - 2] + " "; }

    void leave() {
        show_loading(term_);
        session_.transfer(MENU);
    }

    std::string exit_message(std::string_view file, Status status) const {
        return std::string(file == charts_.name() ? "NUMBER FILE - STATUS = " : "RELATIVE FILE - STATUS = ") +
               status.text();
    }

    // Clears the screen, shows the status of the file that failed and ends the run.
    void error_exit(std::string_view file, Status status) {
        term_.clear();
        term_.put(1, 1, exit_message(file, status));
        term_.refresh();
        close_files();
        session_.end_run(FATAL_END);
    }

    void close_files() {
        std::ignore = charts_.close();
        std::ignore = patients_.close();
    }

    bool choose_field() {
        Form form;
        form.clear_first().text(1, 30, "MASS UPDATE SELECTION", REVERSE);
        add_recall_choices(form, names_);
        EntryField& selection = add_selection_entry(form);
        for (;;) {
            selection.set_text("");
            if (form.show_and_accept(term_) == KEY_ESC) return false;
            selection_ = static_cast<int>(selection.value());
            if (selection_ >= 2 && selection_ <= 10) return true;
        }
    }

    // A date that does not exist is refused with the bell and asked again.
    bool enter_date() {
        Form form;
        form.clear_first().text(1, 31, field_name() + "     ", REVERSE).text(6, 28, "DATE TO POST", HIGHLIGHT);
        DateEntry date = form.date(6, 41);
        form.text(7, 40, "(mm/dd/yy)").text(23, 70, "ESC-EXIT", REVERSE);
        form.show(term_);
        for (;;) {
            if (form.accept(term_) == KEY_ESC) return false;
            date_ = date.yymmdd();
            if (is_date_to_post(date_)) return true;
            term_.bell();
            term_.put(9, 34, "NOT A VALID DATE", HIGHLIGHT);
        }
    }

    // The chart index for input and the master file in the mode given; a file that cannot be
    // opened gets the file-error report and ends the run.
    bool open_files(OpenMode patients_mode) {
        for (auto [name, s] : {std::pair{charts_.name(), charts_.open(OpenMode::input)},
                               std::pair{patients_.name(), patients_.open(patients_mode)}}) {
            if (s.ok()) continue;
            close_files();
            end_run_on(session_, {name, s});
            return false;
        }
        return true;
    }

    void show_last_six() {
        static constexpr int COLUMNS[6] = {28, 36, 44, 52, 60, 68};
        for (std::size_t i = 0; i < 6; ++i) {
            // slot index - 6 + i; slots before the first chart hold zeros
            const std::size_t back = 6 - i;
            term_.put(4, COLUMNS[i],
                      back <= charts_entered_.size() ? charts_entered_[charts_entered_.size() - back]
                                                     : std::string(NO_CHART));
        }
    }

    void blank_lines(std::initializer_list<int> lines) {
        for (int line : lines) term_.put(line, 1, std::string(Terminal::COLUMNS, ' '));
    }

    void message(std::string_view text, bool bell) {
        if (bell) term_.bell();
        term_.put(16, 20, text);
        press_any_key(term_, 17, 20, "Press any key to continue", 17, 47);
        blank_lines({16, 17});
    }

    bool confirmed(std::string_view patient) {
        term_.put(15, 10, "LAST NAME:");
        term_.put(15, 21, get(patient, PAT_LAST_NAME), HIGHLIGHT);
        term_.put(15, 45, "FIRST NAME:");
        term_.put(15, 57, get(patient, PAT_FIRST_NAME), HIGHLIGHT);
        term_.put(16, 12, "ADDRESS:");
        term_.put(16, 21, get(patient, PAT_ADDRESS), HIGHLIGHT);
        term_.put(17, 15, "CITY:");
        term_.put(17, 21, get(patient, PAT_CITY_LINE), HIGHLIGHT);
        term_.put(19, 30, "CORRECT ONE? (Y/N): ");
        YesNo answer = ask_yes_no(term_, 19, 50);
        blank_lines({15, 16, 17, 19});
        return answer.reply == YesNo::yes;
    }

    // The chart entry loop. True when the charts are to be posted (F2); false when the run
    // has left (Esc) or ended on a file error.
    bool enter_charts() {
        if (!open_files(OpenMode::input)) return false;
        Form screen;
        screen.clear_first()
            .text(1, 31, "MASS UPDATE - ENTRY", REVERSE)
            .text(4, 1, "       LAST SIX ENTRIES")
            .text(10, 27, "ENTER CHART NUMBER:  ", HIGHLIGHT);
        add_key_legend(screen, 24, {{15, "F2", "END ENTRIES"}, {70, "ESC", "EXIT"}});
        screen.show(term_);
        Form entry;
        EntryField& chart_field = entry.number(10, 48, CHART_SHAPE);
        for (;;) {
            show_last_six();
            chart_field.set_value(0);
            const int key = entry.show_and_accept(term_);
            const std::string chart = zero_filled(chart_field.value(), CHART_SHAPE);
            if (key == KEY_ESC) {
                close_files();
                leave();
                return false;
            }
            const bool last = key == KEY_F2;
            if (last && chart == NO_CHART) break;
            if (is_reserved_chart(chart)) continue;
            if (charts_entered_.size() >= MAX_CHARTS) {
                message("THE LIST IS FULL (494 CHARTS): F2 POSTS IT, ESC LEAVES", true);
                continue;
            }
            PatientLookup found = look_up_chart(charts_, patients_, chart);
            if (found.result == PatientLookup::not_on_file) {
                message("THIS CHART NOT ON FILE AT THIS TIME", false);
                continue;
            }
            if (found.result != PatientLookup::found) {
                error_exit(found.failed_file, found.status);
                return false;
            }
            if (!confirmed(found.record)) continue;
            charts_entered_.push_back(chart);
            if (last) break;
        }
        close_files();
        return true;
    }

    // The posted date in the patient's record; false when "NEXT OH" cannot be computed.
    bool post_date(std::string& record) const {
        if (selection_ != 2) {
            put(record, pat_recall_date(selection_ - 1), date_);
            return true;
        }
        std::optional<std::string> next = next_oh(date_, record);
        if (!next) return false;
        put(record, pat_recall_date(1), date_);
        put(record, pat_recall_date(2), *next);
        return true;
    }

    // Every chart is read and its record rewritten in one held change, in the order entered. A
    // chart that cannot be posted is listed so; a failure stops the posting, and what was posted
    // before it is committed all the same.
    Posting post_all() {
        Posting posting;
        std::vector<std::pair<std::uint32_t, std::string>> rewritten;
        patients_.hold_changes();
        for (const std::string& chart : charts_entered_) {
            PatientLookup found = look_up_chart(charts_, patients_, chart);
            if (found.result == PatientLookup::not_on_file && found.status.not_found()) {
                posting.lines.push_back(not_on_file_line(chart));
                continue;
            }
            if (found.result != PatientLookup::found) {
                posting.failed_file = found.failed_file.empty() ? charts_.name() : found.failed_file;
                posting.status = found.status;
                break;
            }
            std::string& record = found.record;
            if (!post_date(record)) {
                posting.lines.push_back(not_posted_line(chart, record));
                continue;
            }
            if (Status s = patients_.rewrite(found.number, record); !s.ok()) {
                posting.failed_file = patients_.name();
                posting.status = s;
                rewrite_again(rewritten);
                break;
            }
            rewritten.emplace_back(found.number, record);
            posting.lines.push_back(detail_line(chart, record, date_));
        }
        if (Status s = patients_.commit(); !s.ok()) {
            patients_.rollback();
            posting.lines.clear();  // nobody was posted
            posting.failed_file = patients_.name();
            posting.status = s;
        }
        return posting;
    }

    // A failed rewrite may have cost the held change: it is taken back and the rewrites that
    // were made before it are made again, so that they can be committed.
    void rewrite_again(const std::vector<std::pair<std::uint32_t, std::string>>& rewritten) {
        patients_.rollback();
        patients_.hold_changes();
        for (const auto& [number, record] : rewritten) std::ignore = patients_.rewrite(number, record);
    }

    void show_posting_screen() {
        term_.clear();
        term_.put(8, 37, "POSTING", HIGHLIGHT_BLINK);
        term_.put(12, 34, "DO NOT DISTURB", HIGHLIGHT_BLINK);
        term_.refresh();
    }

    // A printer that fails is reported and the run goes on: the patients are posted all the same.
    Posted post() {
        if (!wait_for_printer(session_, MENU)) return Posted::done;
        if (!session_.take_files_alone()) return Posted::not_alone;
        term_.clear();
        if (!open_files(OpenMode::io)) return Posted::done;
        show_posting_screen();
        Posting posting = post_all();
        close_files();
        session_.share_files_again();

        print_report(posting);
        if (posting.failed_file.empty())
            leave();
        else
            error_exit(posting.failed_file, posting.status);
        return Posted::done;
    }

    // The report of what was posted; a posting that stopped says so on its last line.
    void print_report(const Posting& posting) {
        PrintFile printer = session_printer(session_, "MASS UPDATE");
        if (Status opened = printer.open(); opened.hard_error()) {
            file_error_report(session_, printer.name(), opened);
            return;
        }
        const std::string report_date = mm_dd_yy(session_.today());
        Report report(printer, PAGE_LIMIT, [&](Report& r) { print_heading(r, report_date, field_name()); });
        for (const std::string& line : posting.lines) report.entry(line);
        if (!posting.failed_file.empty())
            report.entry(line_with(1, "POSTING STOPPED: " + exit_message(posting.failed_file, posting.status)));
        Status written = report.finish();
        Status closed = printer.close();
        if (!written.ok())
            file_error_report(session_, printer.name(), written);
        else if (closed.hard_error())
            file_error_report(session_, printer.name(), closed);
    }

    Session& session_;
    Terminal& term_;
    RelativeFile patients_;
    IndexedFile charts_;
    std::array<std::string, 9> names_;
    int selection_ = 0;
    std::string date_;
    std::vector<std::string> charts_entered_;
};

void mass_recall_update(Session& session) { MassUpdate(session).run(); }

}  // namespace

KRV_PROGRAM("KRV01009", mass_recall_update, Use::entering);

}  // namespace krv
