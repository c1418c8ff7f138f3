// KRV02003: the patient delete. Behind the delete password, one patient a pass: the chart is
// looked up, the patient confirmed, and the patient's chart entry, name entry (the rest of its
// name group moving down one sequence) and master record are deleted.
//
// The three files change as one: the delete runs inside a file group, so a kill or a power
// cut at any moment leaves the patient either whole, with its name group as it was, or gone
// from all three files with the group closed. A delete that fails on the way is rolled back
// before its message shows, so the files are left as they were. The other desks work while the
// operator types; the files are taken alone only for the delete itself.
#include <string>
#include <tuple>

#include "common/patient_screens.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/system_data.h"
#include "patients/utility_screens.h"
#include "runtime/failure.h"
#include "runtime/file_group.h"
#include "runtime/form.h"
#include "runtime/screens.h"
#include "runtime/session.h"

namespace krv {
namespace {

constexpr std::string_view MENU = "KRV02000";
constexpr int PAUSE_SECONDS = 3;

Form& add_delete_heading(Form& form) {
    return form.clear_first().text(1, 30, "PATIENT DELETE ROUTINE", REVERSE).text(23, 70, "ESC-EXIT", REVERSE);
}

class PatientDelete {
public:
    explicit PatientDelete(Session& session)
        : session_(session),
          term_(session.term),
          patients_(patient_file(session.dir())),
          charts_(chart_index(session.dir())),
          names_(name_index(session.dir())) {}

    void run() {
        if (!open_files()) return;
        if (!read_delete_password()) return;
        today_ = session_.today();
        for (;;) {
            if (!password_given()) return;
            std::string chart;
            if (!chart_entered(chart)) return leave();
            PatientLookup found = look_up_chart(charts_, patients_, chart);
            if (found.result == PatientLookup::not_on_file) {
                show_chart_does_not_exist(session_, chart, false, PAUSE_SECONDS);
                continue;
            }
            if (found.result == PatientLookup::master_missing) return fatal("BAD MASTER FILE", found.status);
            if (found.result != PatientLookup::found) return end_on(found.failure());
            if (told(chart, refuse_delete(session_.dir(), patients_, chart, found.record, found.number))) continue;
            YesNo answer = confirm(found.record);
            if (answer.reply == YesNo::esc) return returning_to_menu();
            if (answer.reply != YesNo::yes) continue;
            if (!deleted(chart, found)) return;
        }
    }

private:
    bool open_files() {
        return opened(PATIENT_FILE, patients_.open(OpenMode::io)) &&
               opened(NAME_INDEX_FILE, names_.open(OpenMode::io)) &&
               opened(CHART_INDEX_FILE, charts_.open(OpenMode::io));
    }

    bool opened(std::string_view file, Status s) {
        if (!s.ok()) end_on({file, s});
        return s.ok();
    }

    // Records 1 and 2 of STATIC.DAT. A file that cannot be read is reported and the program
    // leaves for its menu: without record 2 there is no delete password, and no password typed
    // may open the delete (a blank one would let anybody in).
    bool read_delete_password() {
        SystemData data;
        if (Status s = read_system_data(session_.dir(), 2, data); !s.ok()) {
            report_failure(session_, {SYSTEM_FILE, s});
            leave();
            return false;
        }
        has_password_ = data.records_read >= 2;
        password_ = std::string(get(data.records[1], SYS_DELETE_PASSWD));
        return true;
    }

    // The delete password: false when the program is left (Esc, or a wrong password).
    bool password_given() {
        Form form;
        add_delete_heading(form).text(5, 26, "ENTER DELETE PASSWORD").text(5, 48, "==>", HIGHLIGHT);
        EntryField& entered = form.password(5, 51, 8);
        int code = form.show_and_accept(term_);
        if (code == KEY_ESC) {
            returning_to_menu();
            return false;
        }
        if (has_password_ && entered.text() == password_) return true;
        term_.clear();
        term_.put(5, 33, "INVALID PASSWORD", HIGHLIGHT_BLINK);
        session_.pause(PAUSE_SECONDS);
        leave();
        return false;
    }

    // The chart number, reserved numbers asked again; false on Esc.
    bool chart_entered(std::string& chart) {
        for (;;) {
            Form form;
            add_delete_heading(form).text(5, 26, "ENTER CHART NUMBER").text(5, 44, "==>", HIGHLIGHT);
            EntryField& field = form.number(5, 48, CHART_SHAPE);
            field.set_value(0);
            if (form.show_and_accept(term_) == KEY_ESC) return false;
            chart = encode_unsigned(field.value(), 6);
            if (!is_reserved_chart(chart)) return true;
            term_.clear();
            term_.put(22, 31, "INVALID CHART NUMBER", HIGHLIGHT_BLINK);
            session_.pause(PAUSE_SECONDS);
        }
    }

    YesNo confirm(const std::string& patient) {
        Form form;
        form.clear_first()
            .text(1, 1, " VER 2.0", REVERSE)
            .text(1, 27, title_band(27), REVERSE)
            .text(1, 71, "SCR 2.1.0 ", REVERSE);
        add_key_legend(form, 24, {{1, "F1", "START OVER"}, {66, "ESC", "EXIT"}});
        EntryField& answer = add_patient_confirmation(form, patient, today_);
        YesNo result;
        result.code = form.show_and_accept(term_);
        result.key = answer.text()[0];
        if (result.code == KEY_ESC)
            result.reply = YesNo::esc;
        else if (result.code == KEY_RETURN && (result.key == 'Y' || result.key == 'y'))
            result.reply = YesNo::yes;
        return result;
    }

    // Whether the patient must stay, with its message shown (or the report of a file that could
    // not be read): nothing is changed then, and a new pass begins.
    bool told(std::string_view chart, const DeleteRefusal& r) {
        if (r.reason == DeleteRefusal::none) return false;
        if (r.reason == DeleteRefusal::failed) {
            report_failure(session_, r.failure);
            return true;
        }
        const std::string typed(chart);
        switch (r.reason) {
            case DeleteRefusal::chart_differs:
                refusal("CHART " + typed + " LEADS TO THE PATIENT OF CHART " + r.chart,
                        "REBUILD THE PATIENT FILES - NOTHING DELETED");
                break;
            case DeleteRefusal::billing_chart:
                refusal("CHART " + typed + " IS THE BILLING CHART OF CHART " + r.chart,
                        "MOVE THE FAMILY TO ANOTHER BILLING CHART FIRST - NOTHING DELETED");
                break;
            case DeleteRefusal::owes: {
                std::string amount = edit(r.balance, "ZZZ,ZZZ,ZZ9.99-");
                amount.erase(0, amount.find_first_not_of(' '));
                refusal("THE ACCOUNT OF CHART " + typed + " HAS A BALANCE OF " + amount,
                        "SETTLE THE ACCOUNT FIRST - NOTHING DELETED");
                break;
            }
            default:
                refusal("CHART " + typed + " HAS CHARGES OR PAYMENTS NOT YET POSTED",
                        "RUN THE POSTING FIRST - NOTHING DELETED");
                break;
        }
        return true;
    }

    void refusal(const std::string& first, const std::string& second) {
        term_.clear();
        term_.bell();
        term_.put(10, 41 - static_cast<int>(first.size()) / 2, first, HIGHLIGHT);
        term_.put(12, 41 - static_cast<int>(second.size()) / 2, second);
        session_.pause(PAUSE_SECONDS);
    }

    // The delete, as one change of the three files, made with the files alone: the other desks
    // work while the password, the chart and the confirmation are typed, so the chart is looked
    // up again and the refusals checked again once the files are held. The files are shared
    // again before any message shows. When they cannot be had alone (the operator gave up the
    // wait), nothing is changed and a new pass begins. False when the run ended.
    bool deleted(std::string_view chart, const PatientLookup& confirmed) {
        if (!session_.take_files_alone()) return true;
        FileGroup group;
        group.add(patients_).add(charts_).add(names_);
        auto give_back = [&] {
            group.rollback();
            session_.share_files_again();
        };
        if (Status s = group.begin(); !s.ok()) {
            group.rollback();
            end_on({PATIENT_FILE, s});
            return false;
        }
        PatientLookup found = look_up_chart(charts_, patients_, chart);
        if (found.result == PatientLookup::not_on_file) {
            give_back();
            show_chart_does_not_exist(session_, chart, false, PAUSE_SECONDS);
            return true;
        }
        if (found.result != PatientLookup::found) {
            group.rollback();
            if (found.result == PatientLookup::master_missing)
                fatal("BAD MASTER FILE", found.status);
            else
                end_on(found.failure());
            return false;
        }
        if (found.number != confirmed.number || found.record != confirmed.record) {
            give_back();
            refusal("CHART " + std::string(chart) + " WAS CHANGED ON ANOTHER TERMINAL", "NOTHING DELETED");
            return true;
        }
        DeleteRefusal refusal = refuse_delete(session_.dir(), patients_, chart, found.record, found.number);
        if (refusal.reason != DeleteRefusal::none) {
            give_back();
            return told(chart, refusal);
        }
        DeleteResult r = delete_patient(charts_, names_, patients_, found.record, found.number);
        if (r.result != DeleteResult::deleted) group.rollback();
        switch (r.result) {
            case DeleteResult::deleted:
                if (Status s = group.commit(); !s.ok()) {
                    end_on({PATIENT_FILE, s});
                    return false;
                }
                session_.share_files_again();
                return true;
            case DeleteResult::name_missing:
                session_.share_files_again();
                term_.clear();
                term_.put(1, 1, "NAME RECORD NOT FOUND");
                session_.pause(PAUSE_SECONDS);
                return true;
            case DeleteResult::error: break;
        }
        switch (r.stage) {
            case DeleteResult::chart: fatal("PROBLEM IN CHART NUMBER FILE", r.status); break;
            case DeleteResult::close_gap: fatal("PROBLEM IN NAME FILE", r.status); break;
            case DeleteResult::find_name:
            case DeleteResult::master: fatal("BAD MASTER FILE", r.status); break;
        }
        return false;
    }

    // A hard inconsistency: the message and the status on a cleared screen, and the run ends.
    void fatal(std::string_view message, Status status) {
        term_.clear();
        term_.put(1, 1, message);
        term_.put(2, 1, "STATUS = ");
        term_.put(2, 10, status.text());
        term_.refresh();
        close_files();
        session_.end_run(FATAL_END);
    }

    void end_on(const FileFailure& failure) {
        end_run_on(session_, failure);
        close_files();
    }

    void returning_to_menu() {
        term_.clear();
        term_.put(12, 30, "RETURNING TO UTILITY MENU", BLINK);
        term_.refresh();
        leave();
    }

    void leave() {
        close_files();
        session_.transfer(MENU);
    }

    void close_files() {
        std::ignore = patients_.close();
        std::ignore = names_.close();
        std::ignore = charts_.close();
    }

    Session& session_;
    Terminal& term_;
    RelativeFile patients_;
    IndexedFile charts_, names_;
    std::string password_;
    bool has_password_ = false;
    std::string today_;
};

void patient_delete(Session& session) { PatientDelete(session).run(); }

}  // namespace

KRV_PROGRAM("KRV02003", patient_delete, Use::entering);

}  // namespace krv
