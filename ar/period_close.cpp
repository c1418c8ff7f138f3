// KRV03005: the period close. Ages every account by one period, applies the period's posted
// transactions to the account header, drops the transaction records and every account whose
// balance has come to zero, shows (and on F1 prints) the period totals of the file trailer and
// zeroes them, and puts the rebuilt file ARNEWMST.DAT in the place of ARBILL.DAT, keeping the
// old one as ARBILL.BAK. SYS-PERIOD-STATE records the close.
//
// ARBILL.DAT is never missing: the old file is first hard-linked (or, where links are not
// possible, copied) to ARBILL.BAK, and ARNEWMST.DAT then replaces ARBILL.DAT in one rename.
// A kill at any moment leaves ARBILL.DAT the old bill file or the new one, and once it is the
// new one ARBILL.BAK is the old one. Each indexed file is one physical file, so there are no
// index files to rename; a stale ARKEY.BAK from an older installation is still deleted.
//
// Nothing is passed over: a damaged amount, an account without its header or trailer, a read
// or write error, a bill file without its file trailer, or a failed backup or rename is
// reported; until the rename ARBILL.DAT stays as it was, so the new file is dropped and
// SYS-PERIOD-STATE gets its old value back. Leaving through Esc in the printer error box is no
// failure: as there, the state stays "C" and the next close repeats the work.
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>

#include "ar/billing_screens.h"
#include "ar/posting.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "data/system_data.h"
#include "runtime/form.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"
#include "runtime/utility.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MENU = "KRV03000";
constexpr std::string_view BACKUP_FILE = "ARBILL.BAK";
constexpr std::string_view OLD_INDEX_BACKUP = "ARKEY.BAK";
constexpr std::string_view BACKUP_WORK_FILE = "ARBILL.BAK.NEW";
constexpr Field TRAILER_SPACES{32, 29};

// ---- the pass over the bill file ----

// The current account's header as it is being aged and updated.
struct HeaderInHand {
    std::string record;  // the header read
    std::int64_t prev = 0, over_30 = 0, over_60 = 0, over_90 = 0;

    bool take(std::string_view header) {
        std::optional<AccountHeader> read = decode_account_header(header).whole();
        if (!read) return false;
        record = std::string(header);
        prev = read->prev_balance, over_30 = read->over_30, over_60 = read->over_60, over_90 = read->over_90;
        return true;
    }
    // Everything moves one period older; what is left of the balance was billed this period.
    void age() {
        over_90 = file_amount(over_90 + over_60);
        over_60 = over_30;
        over_30 = file_amount(prev - file_amount(over_60 + over_90));
    }
    void charge(std::int64_t v) {
        prev = file_amount(prev + v);
        over_30 = file_amount(over_30 + v);
    }
    // A credit lowers the oldest part first; a shortfall there is carried down.
    void credit(std::int64_t v) {
        prev = file_amount(prev + v);
        over_90 = file_amount(over_90 + v);
        if (over_90 < 0) over_60 = file_amount(over_60 + over_90), over_90 = 0;
        if (over_60 < 0) over_30 = file_amount(over_30 + over_60), over_60 = 0;
    }
    std::string chart() const { return record.substr(0, BILL_CHART_NO.length); }
    std::string written() const { return rewritten_account_header(record, {prev, over_30, over_60, over_90}); }
};

// The records of a bill file in key order, counted and digested, so that a close can tell later
// whether the bill file is still the one it made.
struct RecordsDigest {
    std::uint64_t count = 0;
    std::uint64_t digest = posting::DIGEST_START;
    void add(std::string_view record) {
        ++count;
        digest = posting::digest(record, digest);
    }
    std::string text() const { return std::to_string(count) + ":" + std::to_string(digest); }
};

struct PassResult {
    enum class End { complete, read_error, write_error, damaged, no_trailer };
    End end = End::complete;
    Status status;
    std::string key;
    std::array<std::int64_t, 5> totals{};  // of the old file trailer
    RecordsDigest written;                 // the new file's records
};

// Key and minimum due from the old trailer, the balance brought forward as the running
// balance, the rest spaces.
std::string rebuilt_trailer(std::string_view old_trailer, const HeaderInHand& header) {
    std::string r(old_trailer);
    put(r, TRAILER_SPACES, "");
    put_signed(r, BILL_BALANCE, header.prev);
    return r;
}

bool read_totals(std::string_view trailer, std::array<std::int64_t, 5>& totals) {
    std::optional<FileTotals> read = decode_file_trailer(trailer);
    if (!read) return false;
    totals = {read->direct_charges, read->direct_payments, read->ins_charges, read->ins_payments, read->adjustments};
    return true;
}

// One pass over the bill file, writing the new one. An account must come as header,
// transactions, trailer: a record of an account that is not open, or an account that never
// ends, is reported as damaged, since closing it would give its figures to another account or
// drop it without a word. The key reported is the record's, or for an account without its
// trailer the account header's. Records of chart 000000 are no account and pass unchanged.
class ClosePass {
public:
    ClosePass(IndexedFile& bills, IndexedFile& new_bills) : bills_(bills), new_bills_(new_bills) {}

    PassResult run() {
        result_.written = RecordsDigest{};
        std::string record;
        for (;;) {
            Status s = bills_.read_next(record);
            if (s.at_end()) return end(PassResult::End::no_trailer);
            if (!s.ok()) return end(PassResult::End::read_error, s);
            std::string_view chart = get(record, BILL_CHART_NO);
            if (chart == "000000") {
                if (!write(record)) return result_;
            } else if (chart == "999999") {
                return close_file_trailer(record);
            } else if (!account_record(record)) {
                return result_;
            }
        }
    }

private:
    PassResult end(PassResult::End e, Status s = {}, std::string_view key = {}) {
        result_.end = e;
        result_.status = s;
        result_.key = std::string(key);
        return result_;
    }

    bool damaged(std::string_view key) {
        end(PassResult::End::damaged, status::damaged, key);
        return false;
    }
    bool damaged_account() { return damaged(account_header_key(header_.chart())); }

    bool write(std::string_view record) {
        Status s = new_bills_.write(record);
        if (s.ok()) return result_.written.add(record), true;
        end(PassResult::End::write_error, s, get(record, BILL_KEY));
        return false;
    }

    PassResult close_file_trailer(std::string record) {
        if (account_open_) {
            damaged_account();
        } else if (!read_totals(record, result_.totals)) {
            damaged(get(record, BILL_KEY));
        } else {
            put_file_totals(record, {});
            write(record);
        }
        return result_;
    }

    bool account_record(std::string_view record) {
        const char type = get(record, BILL_TYPE)[0];
        if (type == '0') {
            if (account_open_) return damaged_account();
            if (!header_.take(record)) return damaged(get(record, BILL_KEY));
            header_.age();
            account_open_ = true;
            return true;
        }
        // A record of another type is no bill record: dropping it would lose what it holds.
        if (type != '1' && type != '2' && type != '3' && type != '9') return damaged(get(record, BILL_KEY));
        if (!account_open_ || header_.chart() != get(record, BILL_CHART_NO)) return damaged(get(record, BILL_KEY));
        if (type == '9') {
            account_open_ = false;
            if (header_.prev == 0) return true;  // settled: the account is dropped
            return write(header_.written()) && write(rebuilt_trailer(record, header_));
        }
        std::optional<TransactionFields> posted = decode_bill_transaction(record);
        if (!posted) return damaged(get(record, BILL_KEY));
        const std::int64_t v = posted->amount;
        if (type == '1' || (type == '3' && v > 0))
            header_.charge(v);
        else
            header_.credit(type == '2' ? -v : v);
        return true;
    }

    IndexedFile& bills_;
    IndexedFile& new_bills_;
    HeaderInHand header_;
    bool account_open_ = false;
    PassResult result_;
};

// ---- file services with their failures ----

// Flushes a file (or a directory's entries) to the disk, so that a power cut cannot undo a link
// or rename that the next step relies on. 0 or an errno.
int sync_path(const fs::path& path) { return sync_to_disk(path) ? 0 : errno; }

// A copy of `from` at `to`, made under a work name and renamed into place when whole; the work
// file does not outlive a failure.
int copy_whole(const fs::path& from, const fs::path& to, const fs::path& work) {
    delete_file(work);
    int error = 0;
    if (!copy_data_file(from, work))
        error = errno;
    else if (int e = sync_path(work))
        error = e;
    else if (!rename_file(work, to))
        error = errno;
    if (error) delete_file(work);
    return error;
}

FileFailure failure(std::string_view file, int error) { return {std::string(file), status_from_errno(error)}; }

// Backups of the close before this one.
FileFailure delete_old_backups(const Session& session) {
    for (std::string_view name : {BACKUP_FILE, OLD_INDEX_BACKUP}) {
        if (!delete_file(session.file(name))) return failure(name, errno);
    }
    return {};
}

// ARBILL.BAK becomes the old bill file while ARBILL.DAT still is: a second name for the same
// file where the file system allows it, else a whole copy.
FileFailure keep_old_bill_file(const Session& session) {
    const fs::path current = session.file(BILL_FILE), backup = session.file(BACKUP_FILE);
    if (!delete_file(backup)) return failure(BACKUP_FILE, errno);
    if (!link_file(current, backup)) {
        if (int e = copy_whole(current, backup, session.file(BACKUP_WORK_FILE))) return failure(BACKUP_FILE, e);
    }
    if (int e = sync_path(session.dir())) return failure(BACKUP_FILE, e);
    return {};
}

// ARNEWMST.DAT takes the place of ARBILL.DAT in one rename. False (with errno set) when the
// rename failed and ARBILL.DAT is still the old file.
bool replace_bill_file(const Session& session) {
    const fs::path current = session.file(BILL_FILE);
    // A journal left beside the old file belongs to it; it must never be played into the new.
    delete_file(current.string() + "-journal");
    return rename_file(session.file(NEW_BILL_FILE), current);
}

// ---- screens ----

bool start_screen(Terminal& term) {
    Form form;
    add_patient_billing_title(form.clear_first())
        .text(6, 26, "PRESS ANY KEY TO CLOSE PERIOD")
        .text(8, 26, "==>PRESS ")
        .text(8, 35, " ESC ", REVERSE)
        .text(8, 40, " TO EXIT");
    form.show(term);
    int key = KEY_RETURN;
    accept_char(term, 8, 50, &key);
    return key != KEY_ESC;
}

// True when the user answers Y to close although the statements were not printed.
bool warning_answered_yes(Terminal& term) {
    term.clear();
    term.put(3, 34, "W A R N I N G", BLINK);
    term.put(5, 21, "STATEMENT PRINT FOR PERIOD NOT COMPLETE");
    term.put(7, 21, "MAY FAIL TO UPDATE MINIMUM DUE AMOUNTS");
    term.put(9, 27, "PROCEED WITH CLOSE (Y/N)?");
    return ask_yes_no(term, 9, 53, {.ask_again = true, .esc_answers = false}).reply == YesNo::yes;
}

// A total of the box: $$$,$$$.99- at column 46. A total of 100,000.00 or more, which that
// picture would cut to its lower five integer digits, is shown whole with one more digit
// position, one column further left, so that its digits stand under the others'.
void show_box_total(Terminal& term, int line, std::int64_t total) {
    constexpr std::int64_t FITS_BELOW = 10'000'000;  // 100,000.00
    if (total > -FITS_BELOW && total < FITS_BELOW)
        term.put(line, 46, edit(total, "$$$,$$$.99-"), HIGHLIGHT);
    else
        term.put(line, 45, edit(total, "$$$$,$$$.99-"), HIGHLIGHT);
}

// The totals box over the closing screen; true when F1 asks for the report.
bool totals_box_wants_report(Terminal& term, const std::array<std::int64_t, 5>& totals) {
    clear_area(term, 7, 12, 18, 68);  // the do-not-disturb screen under the box
    draw_frame(term, 6, 11, 19, 69);
    term.put(7, 30, "TOTALS FOR PERIOD", HIGHLIGHT);
    term.put(9, 31, "Total Charges:");
    term.put(10, 30, "Total Payments:");
    term.put(11, 21, "Total Insurance Charges:");
    term.put(12, 20, "Total Insurance Payments:");
    term.put(13, 18, "Total (net) of Adjustments:");
    for (std::size_t i = 0; i < totals.size(); ++i) show_box_total(term, 9 + static_cast<int>(i), totals[i]);
    term.put(16, 19, "To print a report of these totals press [F1]", HIGHLIGHT);
    term.put(17, 22, "Press any other key to bypass report", HIGHLIGHT);
    int key = KEY_RETURN;
    accept_char(term, 18, 39, &key);
    return key == KEY_F1;
}

void show_missing_trailer(Session& session) {
    session.term.clear();
    session.term.put(10, 1, "ERROR IN BILLFILE - MISSING TRAILER");
    press_any_key(session.term, 12, 1, "PRESS ANY KEY TO CONTINUE", 12, 27);
}

// ---- the totals report ----

std::string total_line(std::string_view label, std::int64_t value) {
    std::string line = blank_line();
    place(line, 42 - static_cast<int>(label.size()), label);
    place(line, 43, edit(value, "$$$$,$$$.99-"));
    return line;
}

// One page without a page heading: the title, the date and a rule, then the five totals.
void print_totals(PrintFile& printer, const std::array<std::int64_t, 5>& totals, const std::string& date) {
    Report report(printer, 0, [](Report&) {});
    report.line(line_with(34, "PERIOD TOTALS"), 0);
    std::string date_line = line_with(1, "DATE:  ");
    place(date_line, 8, date);
    report.line(date_line);
    report.line(REPORT_RULE);
    report.line(blank_line(), 2);
    const std::string_view labels[] = {
        "ACCUMULATED CHARGES:", "ACCUMULATED PAYMENTS:", "ACCUMULATED INSURANCE CHARGES:",
        "ACCUMULATED INSURANCE PAYMENTS:", "ACCUMULATED (NET) ADJUSTMENTS:"};
    for (std::size_t i = 0; i < totals.size(); ++i) report.line(total_line(labels[i], totals[i]));
    std::ignore = report.finish();
}

// F1 in the totals box. A report that cannot be printed is reported and the close goes on.
// False when the user left through the printer error box.
bool totals_report(Session& session, const std::array<std::int64_t, 5>& totals) {
    ReportEnd end = run_report(session, {.menu = MENU, .title = "PERIOD CLOSE TOTALS", .end_run_on_failure = false},
                               [&](PrintFile& printer) {
                                   session.term.clear();
                                   print_totals(printer, totals, mm_dd_yy(session.today()));
                                   return FileFailure{};
                               });
    return end != ReportEnd::left;
}

// ---- the program ----

// Marks tell how far a close got, whatever moment it was stopped at:
//   "close" = stamp           in the new file until the close has finished after its rename; a
//                             new file that holds it beside the old bill file, with the period
//                             state "C", is a close stopped before its rename
//   "closed" = stamp:records  in the new file for good: the close that made it, and the count
//                             and digest of the records it wrote, so that a close started again
//                             on the very file it made knows the period is closed already
// The stamp is the date and time of day the close began. SYS-PERIOD-STATE becomes "C" once the
// new file is complete, before anything takes the old file's place; a close stopped before then
// has changed nothing and is made again as if it had never begun.
constexpr std::string_view CLOSE_MARK = "close";
constexpr std::string_view CLOSED_MARK = "closed";

struct BillMarks {
    std::string close, closed;
};

std::string shown_date(std::string_view stamp) { return mm_dd_yy(std::string(stamp.substr(0, 6))); }

class PeriodClose {
public:
    explicit PeriodClose(Session& session) : session_(session), stamp_(session.today() + session.time_of_day()) {}

    void run() {
        if (!start_screen(session_.term)) return leave();
        // STATIC.DAT is written back with the period state: never after a read that failed.
        if (Status s = read_system_data(session_.dir(), 3, system_); !s.ok())
            return end_run_on(session_, {SYSTEM_FILE, s});
        const BillMarks marks = bill_marks(BILL_FILE);
        if (unfinished_after_rename(marks)) return complete_finished_close(marks.close);
        const char state = get(system_.records[1], SYS_PERIOD_STATE)[0];
        if (std::string waiting = state == 'C' ? bill_marks(NEW_BILL_FILE).close : ""; !waiting.empty()) {
            show_unfinished_close(waiting);
        } else if (state != 'P' && state != ' ') {
            if (made_by_last_close(marks.closed) && !another_period_wanted(marks.closed)) return leave();
            if (!warning_answered_yes(session_.term)) return leave();
        }
        show_billing_do_not_disturb(session_.term, 5, 34, "PERIOD CLOSING");
        if (FileFailure f = delete_old_backups(session_); f.failed()) return fail(f);

        IndexedFile bills = bill_file(session_.dir());
        IndexedFile new_bills = new_bill_file(session_.dir());
        if (Status s = bills.open(OpenMode::input); !s.ok()) return fail({bills.name(), s});
        if (Status s = new_bills.open(OpenMode::output); !s.ok()) return fail({new_bills.name(), s});
        PassResult pass = ClosePass(bills, new_bills).run();
        if (pass.end != PassResult::End::complete) {
            new_bills.discard();
            std::ignore = bills.close();
            return fail_pass(pass, new_bills.name());
        }
        // A posting run stopped after its commit leaves its mark for the run that finishes it;
        // the mark goes with the bill file, or that run would post the same transactions again.
        // The new file names the close that made it until the close has finished, so that a
        // close stopped after its rename is finished, not made a second time.
        Status marked = status::ok;
        if (std::string mark = bills.mark(posting::MARK_NAME); !mark.empty())
            marked = new_bills.set_mark(posting::MARK_NAME, mark);
        if (marked.ok()) marked = new_bills.set_mark(CLOSED_MARK, stamp_ + ":" + pass.written.text());
        if (marked.ok()) marked = new_bills.set_mark(CLOSE_MARK, stamp_);
        if (!marked.ok()) {
            new_bills.discard();
            std::ignore = bills.close();
            return fail({new_bills.name(), marked});
        }
        if (Status s = new_bills.close(); !s.ok()) return fail({new_bills.name(), s});
        if (!record_close()) return;

        if (totals_box_wants_report(session_.term, pass.totals) && !totals_report(session_, pass.totals)) {
            // Left through the printer error box, the close is no stopped one: the next close is
            // made again after the warning, as the period state "C" asks.
            std::ignore = bills.close();
            delete_file(session_.file(NEW_BILL_FILE));
            return;
        }
        std::ignore = bills.close();
        if (FileFailure f = keep_old_bill_file(session_); f.failed()) return fail(f);
        if (!replace_bill_file(session_)) return fail(failure(BILL_FILE, errno));
        // The new bill file is in place: the period is closed, whatever follows.
        if (FileFailure f = finish_close(); f.failed()) return fail_after_close(f);
        leave();
    }

private:
    // The marks of the bill file or the new one ("" each when it cannot be opened: the close
    // reports the bill file's failure as it reads it).
    BillMarks bill_marks(std::string_view name) {
        IndexedFile bills = name == BILL_FILE ? bill_file(session_.dir()) : new_bill_file(session_.dir());
        if (!bills.open(OpenMode::input).ok()) return {};
        BillMarks marks{bills.mark(CLOSE_MARK), bills.mark(CLOSED_MARK)};
        std::ignore = bills.close();
        return marks;
    }

    // Whether the bill file holds exactly the records that the close named by `closed` wrote:
    // nothing has been posted or changed since that close.
    bool made_by_last_close(const std::string& closed) {
        const std::size_t colon = closed.find(':');
        if (closed.empty() || colon == std::string::npos) return false;
        IndexedFile bills = bill_file(session_.dir());
        if (!bills.open(OpenMode::input).ok()) return false;
        RecordsDigest now;
        std::string record;
        Status s;
        while ((s = bills.read_next(record)).ok()) now.add(record);
        std::ignore = bills.close();
        return s.at_end() && closed.substr(colon + 1) == now.text();
    }

    // A close mark on the bill file in place: its close renamed the new file into place and
    // was stopped before it cleared the mark, if the file is still the one it made. A file
    // changed since (posted to) has long been closed, and its mark is a leftover that a full
    // disk kept from being cleared. (A file made before the close noted its records holds no
    // "closed" mark and counts as unchanged.)
    bool unfinished_after_rename(const BillMarks& marks) {
        return !marks.close.empty() && (marks.closed.empty() || made_by_last_close(marks.closed));
    }

    // The rename made sure on disk, then the mark cleared: the close is complete. The period is
    // closed once the rename is on disk, so a mark that cannot be cleared (a full disk) is no
    // failure of the close: the next close tells by the records that it is a leftover.
    FileFailure finish_close() {
        if (int e = sync_path(session_.dir())) return failure(BILL_FILE, e);
        IndexedFile bills = bill_file(session_.dir());
        if (bills.open(OpenMode::io).ok()) std::ignore = bills.set_mark(CLOSE_MARK, "");
        std::ignore = bills.close();
        return {};
    }

    // A close stopped after its rename: the accounts are aged and the period state is "C"
    // already, only its last steps are made. Aging again would move every balance a second
    // period.
    void complete_finished_close(const std::string& stamp) {
        if (FileFailure f = finish_close(); f.failed()) return fail_after_close(f);
        Terminal& term = session_.term;
        term.clear();
        term.put(10, 22, "THE PERIOD CLOSE OF " + shown_date(stamp) + " IS COMPLETE", HIGHLIGHT);
        term.put(12, 19, "IT HAD STOPPED AFTER THE BILL FILE WAS REPLACED");
        session_.pause(3);
        leave();
    }

    // A close stopped before its new bill file took the place of the old one: nothing of it is
    // in the bill file, and it is made now, once, as the operator had asked.
    void show_unfinished_close(const std::string& stamp) {
        Terminal& term = session_.term;
        term.clear();
        term.put(10, 20, "THE PERIOD CLOSE OF " + shown_date(stamp) + " DID NOT FINISH", HIGHLIGHT);
        term.put(12, 17, "THE BILL FILE IS AS IT WAS: THE PERIOD IS CLOSED NOW");
        session_.pause(3);
    }

    // The bill file is the one the last close made and nothing has changed since: closing
    // again would age every balance a second time. True when the operator wants that all the
    // same.
    bool another_period_wanted(const std::string& closed) {
        Terminal& term = session_.term;
        term.clear();
        term.put(8, 21, "THE PERIOD CLOSE OF " + shown_date(closed) + " IS COMPLETE", HIGHLIGHT);
        term.put(10, 19, "THE BILL FILE HAS NOT CHANGED SINCE THAT CLOSE");
        term.put(12, 20, "A NEW CLOSE AGES EVERY BALANCE ONCE MORE");
        term.put(14, 26, "CLOSE ANOTHER PERIOD (Y/N)?");
        return ask_yes_no(term, 14, 54, {.ask_again = true}).reply == YesNo::yes;
    }

    void leave() { session_.transfer(MENU); }

    // SYS-PERIOD-STATE "C" goes to STATIC.DAT once the new bill file is complete, before it
    // takes the old one's place.
    bool record_close() {
        original_ = system_;
        recorded_ = true;
        put(system_.records[1], SYS_PERIOD_STATE, "C");
        if (Status s = write_system_data(session_.dir(), system_); !s.ok()) {
            end_run_on(session_, {SYSTEM_FILE, s});
            return false;
        }
        return true;
    }

    // A failure before the new bill file is in place: ARBILL.DAT is as it was, so the period is
    // not closed after all and SYS-PERIOD-STATE gets its old value back, before the failure is
    // shown, so that it is right however the program is left. ARNEWMST.DAT is dropped.
    Status undo_close() {
        delete_file(session_.file(NEW_BILL_FILE));
        return recorded_ ? write_system_data(session_.dir(), original_) : status::ok;
    }

    void end_after(Status restored) {
        if (!restored.ok()) file_error_report(session_, SYSTEM_FILE, restored, false);
        session_.end_run(FATAL_END);
    }

    void fail(const FileFailure& f) {
        Status restored = undo_close();
        report_failure(session_, f, false);
        end_after(restored);
    }

    // A failure after the new bill file took the place of the old one: the close is made and
    // SYS-PERIOD-STATE stays "C", or a second close would age every account twice.
    void fail_after_close(const FileFailure& f) { end_run_on(session_, f); }

    void fail_pass(const PassResult& pass, const std::string& new_name) {
        Status restored = undo_close();
        switch (pass.end) {
            case PassResult::End::damaged:
                report_failure(session_, FileFailure::damaged(BILL_FILE, pass.key), false);
                break;
            case PassResult::End::no_trailer: show_missing_trailer(session_); break;
            case PassResult::End::write_error: report_failure(session_, {new_name, pass.status}, false); break;
            default: report_failure(session_, {BILL_FILE, pass.status}, false); break;
        }
        end_after(restored);
    }

    Session& session_;
    const std::string stamp_;  // when this close began
    SystemData system_, original_;
    bool recorded_ = false;  // SYS-PERIOD-STATE "C" is in STATIC.DAT
};

void period_close(Session& session) { PeriodClose(session).run(); }

}  // namespace

KRV_PROGRAM("KRV03005", period_close, Use::alone);

}  // namespace krv
