// KRV03009: the posting run. Sorts the transactions of ARTRANS.DAT by account and date, stores
// each as a transaction record of its account in ARBILL.DAT, keeps the account balances and
// the file trailer's totals, raises the account holders' last charge and payment dates, prints
// the posting report and empties the transaction file (or hands it to KRV03014).
//
// All bill file changes of a run, and the patient date changes, are held and committed
// together at the end, the bill file first and with the "posting" mark (see ar/posting.h). A
// run that ends on an error rolls them back, so that running it again after the fault is
// mended posts every transaction once.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ar/account_look_ahead.h"
#include "ar/billing_screens.h"
#include "ar/posting.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/patients.h"
#include "data/records.h"
#include "data/system_data.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"
#include "runtime/settings.h"

namespace krv {
namespace {

using posting::AccountReads;
using posting::PostingMark;

const std::string BLANK_TRANSACTION(TRANSACTION_LENGTH, ' ');

constexpr int SEQUENCES = 100;                // "01".."99", "00"
constexpr std::size_t RELEASE_EVERY = 65536;  // records posted between two releases of their memory

// The numbers of the records in the order of positions 1-6 then 7-12, both ascending (one key
// over 1-12 gives the same order); records of equal keys stay in file order. The twelve digits
// (every record is checked to hold digits there) and the record number are packed into one
// number, so that the sort moves eight bytes a record and no copy of the records.
std::vector<std::uint32_t> sorted_by_account_and_date(const posting::Transactions& transactions,
                                                      const std::vector<std::uint32_t>& numbers) {
    constexpr int NUMBER_BITS = 24;
    std::vector<std::uint32_t> order;
    order.reserve(numbers.size());
    if (transactions.count() >= (std::size_t{1} << NUMBER_BITS)) {
        order = numbers;
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return transactions.record(a).substr(0, 12) < transactions.record(b).substr(0, 12);
        });
        return order;
    }
    std::vector<std::uint64_t> packed;
    packed.reserve(numbers.size());
    for (std::uint32_t n : numbers) {
        std::string_view r = transactions.record(n);
        std::uint64_t key = 0;
        for (int i = 0; i < 12; ++i) key = key * 10 + static_cast<std::uint64_t>(r[i] - '0');
        packed.push_back(key << NUMBER_BITS | n);
    }
    std::sort(packed.begin(), packed.end());
    for (std::uint64_t p : packed) order.push_back(static_cast<std::uint32_t>(p & ((1u << NUMBER_BITS) - 1)));
    return order;
}

// How many accounts the sorted records are for: at most as many patient records change.
std::size_t accounts_in(const posting::Transactions& transactions, const std::vector<std::uint32_t>& order) {
    std::size_t accounts = 0;
    std::string_view last;
    for (std::uint32_t n : order) {
        std::string_view chart = get(transactions.record(n), TRAN_BILL_CHART);
        if (chart != last) ++accounts;
        last = chart;
    }
    return accounts;
}

const std::string RULE(REPORT_WIDTH, '=');
constexpr std::string_view TITLE = "ACCOUNTS RECEIVABLE POSTING REPORT";
constexpr int DETAIL_LIMIT = 50;  // a detail line finding more lines on the page starts a new one
constexpr int TOTALS_LIMIT = 53;
constexpr std::string_view COLUMNS_1 =
    "BILLED TO   PATIENT    TRAN    CK/PROC.   PROCEDURE       BILLED      BILLED TO ";
constexpr std::string_view COLUMNS_2 =
    "CHART        CHART     TYPE     NUMBER      DATE          AMOUNT      INS. CO.  ";
static_assert(COLUMNS_1.size() == 80 && COLUMNS_2.size() == 80);
constexpr std::string_view NO_FREE_SEQUENCE = "NOT POSTED - 100 OF THIS ACCOUNT, DATE AND TYPE ARE ON FILE";
constexpr std::string_view KEPT_FOR_LATER = " NOT POSTED, KEPT IN ARTRANS.DAT FOR A RUN AFTER THE NEXT CLOSE";
constexpr std::string_view RUN_FAILED = "*** THE POSTING RUN FAILED: NOTHING WAS POSTED ***";

// What the run adds to the file trailer's totals.
using RunTotals = FileTotals;

// The records of ARTRANS.DAT are all checked when it is read, before anything is posted.
Transaction checked_transaction(std::string_view record) { return std::move(*decode_transaction(record)); }

// A record that decodes and is a charge, a payment or an adjustment. Another type would be
// posted under a type no program counts (the balance look-up, the aging report and the close
// all refuse it), so it is a damaged record like one with letters in its amount.
bool is_postable(std::string_view record) {
    char type = get(record, TRAN_TYPE)[0];
    return (type == '1' || type == '2' || type == '3') && decodes_as_transaction(record);
}

// Rolls back an indexed or relative file's held changes unless they were committed. The run
// has the installation alone, so a large batch may be made on a copy of the file.
template <typename File>
class HeldChanges {
public:
    HeldChanges(File& file, std::size_t expected_changes) : file_(file) { file_.hold_changes_alone(expected_changes); }
    ~HeldChanges() { abandon(); }
    HeldChanges(const HeldChanges&) = delete;
    HeldChanges& operator=(const HeldChanges&) = delete;
    Status commit() {
        Status s = file_.commit();
        if (s.ok()) open_ = false;
        return s;
    }
    void abandon() {
        if (open_) file_.rollback();
        open_ = false;
    }

private:
    File& file_;
    bool open_ = true;
};

// The posting report on LPT1.
class PostingReport {
public:
    PostingReport(Session& session, PrintFile& printer)
        : session_(session), report_(printer, DETAIL_LIMIT, [this](Report&) { heading(); }) {}

    // `prepared`: the line made already (by the look-ahead), when it was.
    void detail(const Transaction& t, const char* prepared = nullptr) {
        report_.make_room();
        if (prepared) {
            line_.assign(prepared, REPORT_WIDTH);
        } else {
            line_.resize(REPORT_WIDTH);
            detail_line(t, line_.data());
        }
        report_.line(line_);
    }

    // The line is built in place: the report writes a line for every transaction.
    static void detail_line(const Transaction& t, char* line) {
        std::fill(line, line + REPORT_WIDTH, ' ');
        edit_into(t.bill_chart_number, "ZZZZZ9", line);
        edit_into(t.patient_chart_number, "ZZZZZ9", line + 12);
        std::string_view type = t.type == '1' ? "CHG" : t.type == '2' ? "PMT" : "ADJ";
        type.copy(line + 24, type.size());
        t.number.copy(line + 33, std::min<std::size_t>(t.number.size(), 5));
        if (t.number[0] == '0') line[33] = ' ';  // printed as a number
        const std::string& d = t.date;           // YYMMDD printed as MMDDYY
        line[43] = d[2], line[44] = d[3], line[45] = d[4], line[46] = d[5], line[47] = d[0], line[48] = d[1];
        edit_into(t.type == '2' ? -t.amount : t.amount, "ZZ,ZZZ.99-", line + 56);
        if (t.billed_ins == 'Y') std::string_view("YES").copy(line + 75, 3);
    }

    // A transaction that found no free sequence: its line, and why it is not posted.
    void not_posted(const Transaction& t, const char* prepared) {
        detail(t, prepared);
        report_.line(line_with(13, NO_FREE_SEQUENCE));
    }

    void totals(const RunTotals& t, std::size_t not_posted) {
        report_.make_room(TOTALS_LIMIT);
        total_line(2, "POSTING TOTALS", std::nullopt);
        total_line(1, "DIRECT PATIENT CHARGES", t.direct_charges);
        total_line(1, "DIRECT PATIENT PAYMENTS", t.direct_payments);
        total_line(1, "INSURANCE COMPANY CHARGES", t.ins_charges);
        total_line(1, "INSURANCE COMPANY PAYMENT", t.ins_payments);
        total_line(1, "NET ADJUSTMENT AMOUNT", t.adjustments);
        if (not_posted > 0)
            report_.line(
                line_with(1, edit(static_cast<std::int64_t>(not_posted), "ZZZ,ZZ9") + std::string(KEPT_FOR_LATER)), 2);
        report_.finish();
    }

    // A run that ends on an error rolls every change back: what it printed must not pass for a
    // posting on paper.
    void run_failed() {
        if (report_.page() == 0) return;
        report_.line(line_with(1, RUN_FAILED), 2);
        report_.finish();
    }

    // The first hard error of a print operation ("00" when there was none).
    Status failure() { return report_.printer().first_failure(); }

private:
    void heading() {
        if (report_.page() == 0) posting_date_ = mmddyy(session_.today());
        std::string title = blank_line();
        place(title, 24, TITLE);
        report_.title(title);
        std::string dates = blank_line();
        place(dates, 1, "POSTING DATE: ");
        place(dates, 15, posting_date_);
        place(dates, 70, "PAGE: ");
        place(dates, 76, edit(report_.page(), "ZZ9"));
        write(dates);
        write(RULE);
        write(COLUMNS_1);
        write(COLUMNS_2);
        write(RULE);
        write(blank_line());
    }

    void total_line(int advance, std::string_view label, std::optional<std::int64_t> total) {
        std::string line = blank_line();
        place(line, 38, label);
        if (total) place(line, 65, edit(*total, "ZZZ,ZZZ.99-"));
        report_.line(line, advance);
    }

    void write(std::string_view line) { report_.line(line); }

    Session& session_;
    Report report_;
    std::string posting_date_;
    std::string line_;  // the detail line being built, kept from one line to the next
};

// The latest charge and payment dates kept in the account holder's patient record. The record
// in hand is written back once, when the next chart is looked up or at flush().
class PatientDates {
public:
    struct Failure {
        enum Kind { none, master_missing, file_error };
        Kind kind = none;
        Status status;
        std::uint32_t number = 0;  // master_missing: the record the chart index points at
        std::string file;          // file_error: which file
    };

    PatientDates(IndexedFile& charts, RelativeFile& patients) : charts_(charts), patients_(patients) {}

    // Applies one transaction whose TRAN-BILLED-INS is not a space. `ahead`: the look-up of
    // its chart read ahead, when there is one.
    bool apply(const Transaction& t, Failure& failure, PatientLookup* ahead = nullptr);
    bool flush(Failure& failure);

private:
    bool look_up(std::string_view chart, Failure& failure, PatientLookup* ahead);
    PatientLookup looked_up(std::string_view chart, PatientLookup* ahead);

    IndexedFile& charts_;
    RelativeFile& patients_;
    std::string last_chart_ = "000000";
    bool found_ = false;
    bool changed_ = false;
    std::uint32_t number_ = 0;
    std::string record_;
    std::vector<bool> rewritten_ = std::vector<bool>(PATIENT_MAX_NUMBER + 1);  // by this run
};

// A record read ahead from the file as it was is not what the run left of a record it rewrote.
PatientLookup PatientDates::looked_up(std::string_view chart, PatientLookup* ahead) {
    bool stale = ahead && ahead->result == PatientLookup::found && ahead->number < rewritten_.size() &&
                 rewritten_[ahead->number];
    if (ahead && !stale) return std::move(*ahead);
    return look_up_chart(charts_, patients_, chart);
}

bool PatientDates::look_up(std::string_view chart, Failure& failure, PatientLookup* ahead) {
    if (!flush(failure)) return false;
    last_chart_ = chart;
    found_ = false;
    PatientLookup r = looked_up(chart, ahead);
    switch (r.result) {
        case PatientLookup::found:
            found_ = true;
            number_ = r.number;
            record_ = std::move(r.record);
            return true;
        case PatientLookup::not_on_file: return true;
        case PatientLookup::master_missing:
            failure = {Failure::master_missing, r.status, r.number, std::string(PATIENT_FILE)};
            return false;
        case PatientLookup::error: break;
    }
    failure = {Failure::file_error, r.status, r.number, r.failed_file};
    return false;
}

bool PatientDates::apply(const Transaction& t, Failure& failure, PatientLookup* ahead) {
    if (t.bill_chart == "000000") return true;
    if (t.bill_chart != last_chart_ && !look_up(t.bill_chart, failure, ahead)) return false;
    if (!found_) return true;
    Field date_field;
    switch (t.type) {
        case '1': date_field = PAT_LAST_CHARGE_DATE; break;
        case '2': date_field = PAT_LAST_PAYMENT_DATE; break;
        default: return true;
    }
    if (t.date > get(record_, date_field)) {
        put(record_, date_field, t.date);
        changed_ = true;
    }
    return true;
}

bool PatientDates::flush(Failure& failure) {
    if (!changed_) return true;
    changed_ = false;
    Status s = patients_.rewrite(number_, record_);
    if (s.ok() && number_ < rewritten_.size()) rewritten_[number_] = true;
    if (s.ok()) return true;
    failure = {Failure::file_error, s, number_, std::string(PATIENT_FILE)};
    return false;
}

// Where the sequence search of a transaction key starts: one past what this run last wrote for
// the same account, date and type, so that a day's many transactions do not try the same keys
// again and again. `tries` counts the sequences already taken, up to the hundred there are.
struct SequenceStart {
    char type = ' ';
    std::string sequence = "01";
    int tries = 0;
};

// Adds the time from its making to its end to a phase of the benchmark's figures.
class PhaseClock {
public:
    explicit PhaseClock(double posting::PhaseTimes::*phase) : phase_(phase), on_(posting::phase_times().on) {
        if (on_) start_ = std::chrono::steady_clock::now();
    }
    ~PhaseClock() { stop(); }
    PhaseClock(const PhaseClock&) = delete;
    PhaseClock& operator=(const PhaseClock&) = delete;
    void stop() {
        if (!on_) return;
        on_ = false;
        posting::phase_times().*
            phase_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    double posting::PhaseTimes::*phase_;
    bool on_;
    std::chrono::steady_clock::time_point start_;
};

class PostingRun {
public:
    explicit PostingRun(Session& session)
        : session_(session),
          term_(session.term),
          dir_(session.dir()),
          printer_(session_printer(session, std::string(TITLE))),
          bill_(bill_file(dir_)),
          charts_(chart_index(dir_)),
          patients_(patient_file(dir_)),
          report_(session, printer_),
          dates_(charts_, patients_) {}

    void run();

private:
    bool open_bill_file();
    bool read_file_trailer(std::string& trailer);
    bool check_file_trailer();
    bool read_billing_history_answer();
    bool read_transactions();
    bool open_patient_files();
    bool redo_patient_dates();
    bool post_transactions();
    void lay_out_in_posting_order();
    void start_look_ahead();
    void release_memory_before(std::size_t position);
    bool post(std::size_t position, std::uint32_t number, std::string_view record);
    posting::PreparedTransaction* prepared_at(std::size_t position);
    void accumulate(const Transaction& t);
    bool store_in_bill_file(const Transaction& t, bool& stored);
    bool find_or_create_account(std::string_view chart);
    SequenceStart& sequence_start(const Transaction& t);
    bool apply_net_change(std::string_view chart);
    bool update_patient_dates(const Transaction& t);
    bool update_file_trailer();
    void close_printer(bool printing);
    bool commit_run();
    void finish();

    bool fatal(int line, const std::vector<std::string>& lines);
    bool master_file_error(Status status, std::string_view operation);
    bool damaged_record(std::string_view file, std::string_view key);
    bool patient_failure(const PatientDates::Failure& failure);
    bool file_error(std::string_view file, Status status);
    void abandon_changes();
    bool end_on_error();

    void show_sorting_screen();
    void show_posting_screen();

    Session& session_;
    Terminal& term_;
    Dir dir_;
    PrintFile printer_;
    IndexedFile bill_;
    IndexedFile charts_;
    RelativeFile patients_;
    std::optional<HeldChanges<IndexedFile>> bill_changes_;
    std::optional<HeldChanges<RelativeFile>> patient_changes_;
    posting::Transactions transactions_;         // ARTRANS.DAT as read
    std::vector<std::uint32_t> to_post_;         // numbers of the records this run posts, sorted
    std::vector<std::uint32_t> already_posted_;  // those a stopped run posted: only their patient dates are redone
    std::vector<std::size_t> kept_;              // records that found no free sequence, kept in ARTRANS.DAT
    std::vector<std::pair<std::uint32_t, std::string>> kept_records_;  // their numbers and bytes
    std::size_t released_ = 0;  // bytes of transactions_ whose memory is given back
    PostingReport report_;
    PatientDates dates_;
    std::optional<posting::AccountLookAhead> look_ahead_;  // while the bill or patient file is on a copy
    std::size_t accounts_met_ = 0;                         // accounts the run has come to
    AccountReads* position_reads_ = nullptr;               // the look-ahead's reads of the account being posted
    std::size_t position_first_ = 0, position_end_ = 0;    // its transactions
    AccountReads* reads_ = nullptr;                        // the look-ahead's reads of header_seen_for_
    bool account_created_ = false;                         // header_seen_for_ was made by this run

    PostingMark new_mark_;        // what the bill file's mark says once this run is committed
    bool nothing_new_ = false;    // every transaction was posted by a run that stopped after its commit
    bool committed_ = false;      // the bill file holds the run: an error after it takes nothing back
    bool keeps_history_ = false;  // SYS-BILLING-HISTORY: the transactions go on to KRV03014

    std::string save_chart_ = "000000";
    std::int64_t net_change_ = 0;
    RunTotals totals_;
    std::string_view record_in_hand_ = BLANK_TRANSACTION;  // the sorted record being posted
    std::string header_seen_for_;
    std::string sequences_for_;                   // account and date (positions 1-12) of sequence_starts_
    std::vector<SequenceStart> sequence_starts_;  // one for each transaction type met
};

void PostingRun::run() {
    if (!wait_for_printer(session_, "KRV03000")) return;
    term_.clear();
    Status opened = printer_.open();
    bool printing = !opened.hard_error();
    if (!printing) file_error_report(session_, printer_.name(), opened);
    if (!open_bill_file() || !check_file_trailer() || !read_billing_history_answer()) return;
    show_sorting_screen();
    PhaseClock sorting(&posting::PhaseTimes::read_and_sort);
    if (!read_transactions()) return;
    sorting.stop();
    show_posting_screen();
    if (!open_patient_files() || !redo_patient_dates()) return;
    if (!nothing_new_) {
        if (!post_transactions()) return;
        if (save_chart_ != "000000" && !apply_net_change(save_chart_)) return;
        report_.totals(totals_, kept_.size());
        if (!update_file_trailer()) return;
    }
    look_ahead_.reset();  // its connections to the files go before the copies take their place
    reads_ = nullptr;
    PhaseClock committing(&posting::PhaseTimes::commit);
    if (!commit_run()) return;
    close_printer(printing);
    committing.stop();
    PhaseClock finishing(&posting::PhaseTimes::finish);
    finish();
}

bool PostingRun::open_bill_file() {
    Status s = bill_.open(OpenMode::io);
    return s.ok() || file_error(bill_.name(), s);
}

bool PostingRun::read_file_trailer(std::string& trailer) {
    Status s = bill_.read(FILE_TRAILER_KEY, trailer);
    if (s.invalid_key()) return fatal(1, {"ERROR IN BILLFILE - MISSING TRAILER"});
    return s.ok() || file_error(bill_.name(), s);
}

// The file trailer must be there before anything is posted: the totals of the run go to it.
bool PostingRun::check_file_trailer() {
    std::string trailer;
    if (!read_file_trailer(trailer)) return false;
    return decode_file_trailer(trailer) || damaged_record(BILL_FILE, FILE_TRAILER_KEY);
}

// Whether the run hands over to the billing history is known before anything changes: a run
// that could not tell would empty a transaction file that the history never saw.
bool PostingRun::read_billing_history_answer() {
    SystemData system;
    if (Status s = read_system_data(dir_, 2, system); !s.ok()) return file_error(SYSTEM_FILE, s);
    char answer = system.records[1][SYS_BILLING_HISTORY.position - 1];
    keeps_history_ = answer == 'Y' || answer == 'y';
    return true;
}

// Reads ARTRANS.DAT whole, refuses it when a record cannot be posted, and sorts the records
// that are not yet posted. A damaged record is named by its number in the file. Records that a
// stopped run kept for want of a free sequence are tried again.
bool PostingRun::read_transactions() {
    posting::Transactions& transactions = transactions_;
    Status s = posting::read_transactions(dir_, transactions);
    if (!s.ok()) return fatal(10, {"SORT FAILED, SORT STATUS = " + s.text()});
    for (std::size_t i = 0; i < transactions.count(); ++i) {
        std::string_view t = transactions.record(i);
        if (!posting::is_placeholder(t) && !is_postable(t))
            return damaged_record(TRANSACTION_FILE, std::to_string(i + 1));
    }

    PostingMark mark = PostingMark::parse(bill_.mark(posting::MARK_NAME));
    std::size_t posted = posting::posted_prefix(mark, transactions, dir_);
    nothing_new_ = posted > 0 && posted == transactions.count() && mark.kept.empty();
    std::vector<std::uint32_t> done, not_done;
    for (std::uint32_t i = 0; i < transactions.count(); ++i)
        (i < posted && !mark.is_kept(i) ? done : not_done).push_back(i);
    already_posted_ = sorted_by_account_and_date(transactions, done);
    to_post_ = sorted_by_account_and_date(transactions, not_done);

    // A billing history hand-over under way keeps the size its history is cut back to.
    if (posted == 0 || mark.kind != PostingMark::history) {
        new_mark_ = PostingMark{};
        new_mark_.kind = PostingMark::posted;
    } else
        new_mark_ = mark;
    new_mark_.count = transactions.count();
    new_mark_.digest = transactions.digest_of_first(transactions.count());
    return true;
}

bool PostingRun::open_patient_files() {
    Status s = patients_.open(OpenMode::io);
    if (!s.ok()) return file_error(patients_.name(), s);
    s = charts_.open(OpenMode::io);
    if (!s.ok()) return file_error(charts_.name(), s);
    bill_changes_.emplace(bill_, to_post_.size());
    patient_changes_.emplace(patients_,
                             accounts_in(transactions_, to_post_) + accounts_in(transactions_, already_posted_));
    return true;
}

// The patient dates of transactions posted by a run that stopped before its end may not have
// reached the patient file; raising them again changes nothing when they did.
bool PostingRun::redo_patient_dates() {
    for (std::uint32_t n : already_posted_) {
        std::string_view record = transactions_.record(n);
        if (posting::is_placeholder(record)) continue;
        Transaction t = checked_transaction(record);
        if (t.billed_ins != ' ' && !update_patient_dates(t)) return false;
    }
    return true;
}

// Moves the records into the order they are posted in (those not posted again after them), so
// that the run reads them straight on, and can give back the memory of those it is done with:
// at 3,000,000 transactions they are 99 MB. Each cycle of the permutation is followed once; a
// position done is marked in the top bit of its entry.
void PostingRun::lay_out_in_posting_order() {
    constexpr std::uint32_t DONE = 1u << 31;
    constexpr std::size_t L = TRANSACTION_LENGTH;
    const std::size_t posted = to_post_.size();
    std::vector<std::uint32_t>& order = to_post_;
    order.insert(order.end(), already_posted_.begin(), already_posted_.end());
    char* records = transactions_.bytes.data();
    char held[TRANSACTION_LENGTH];
    for (std::size_t i = 0; i < order.size(); ++i) {
        if (order[i] & DONE) continue;
        std::memcpy(held, records + i * L, L);
        for (std::size_t j = i;;) {
            std::size_t k = order[j];
            order[j] |= DONE;
            if (k == i) {
                std::memcpy(records + j * L, held, L);
                break;
            }
            std::memcpy(records + j * L, records + k * L, L);
            j = k;
        }
    }
    for (std::uint32_t& n : order) n &= ~DONE;
    order.resize(posted);
}

// Gives back to the system the whole pages of the records before `position`, which are done
// with (a record kept is copied when it is found). Only pages wholly inside the buffer go.
void PostingRun::release_memory_before(std::size_t position) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto base = reinterpret_cast<std::uintptr_t>(transactions_.bytes.data());
    const std::uintptr_t from = (base + released_ + page - 1) / page * page;
    const std::uintptr_t to = (base + position * TRANSACTION_LENGTH) / page * page;
    if (to <= from) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    released_ = to - base;
}

// A large run changes the bill and patient files on copies; reading threads then read ahead
// what the run reads of each account (ar/account_look_ahead.h).
void PostingRun::start_look_ahead() {
    const bool bill = bill_.held_on_copy(), patients = patients_.held_on_copy();
    if (!bill && !patients) return;
    std::vector<posting::AccountToRead> accounts;
    for (std::size_t i = 0; i < to_post_.size(); ++i) {
        std::string_view record = transactions_.record(i);
        if (posting::is_placeholder(record)) continue;
        std::string_view chart = get(record, TRAN_BILL_CHART);
        if (accounts.empty() || accounts.back().chart != chart) accounts.push_back({std::string(chart), false, i, i});
        if (get(record, TRAN_BILLED_INS)[0] != ' ' && chart != "000000") accounts.back().patient = true;
        accounts.back().end = i + 1;
    }
    look_ahead_.emplace(dir_, transactions_, &PostingReport::detail_line, std::move(accounts), bill, patients);
}

// The transaction at `position` decoded and its line made by the look-ahead; nullptr when the
// run does that itself. Coming to a transaction of the next account asks for that account's
// reads (the account before it keeps its reads until the account after that is asked for).
posting::PreparedTransaction* PostingRun::prepared_at(std::size_t position) {
    if (!look_ahead_) return nullptr;
    while (position >= position_end_ && accounts_met_ < look_ahead_->accounts()) {
        position_reads_ = look_ahead_->account(accounts_met_);
        position_first_ = look_ahead_->to_read(accounts_met_).first;
        position_end_ = look_ahead_->to_read(accounts_met_).end;
        ++accounts_met_;
    }
    if (!position_reads_ || position < position_first_ || position >= position_end_) return nullptr;
    posting::PreparedTransaction& prepared = position_reads_->transactions[position - position_first_];
    return prepared.transaction ? &prepared : nullptr;
}

bool PostingRun::post_transactions() {
    lay_out_in_posting_order();
    start_look_ahead();
    for (std::size_t i = 0; i < to_post_.size(); ++i) {
        if (!post(i, to_post_[i], transactions_.record(i))) return false;
        if (i % RELEASE_EVERY == 0)
            release_memory_before(look_ahead_ ? std::min(i, look_ahead_->first_record_in_use()) : i);
    }
    std::sort(kept_records_.begin(), kept_records_.end());
    for (const auto& kept : kept_records_) kept_.push_back(kept.first);
    return true;
}

// A transaction that finds all hundred sequences of its account, date and type taken waits in
// the transaction file for a run after the next period close, which drops the records that
// hold them; it counts in no total and no balance.
bool PostingRun::post(std::size_t position, std::uint32_t number, std::string_view record) {
    if (posting::is_placeholder(record)) return true;
    record_in_hand_ = record;
    posting::PreparedTransaction* prepared = prepared_at(position);
    Transaction t = prepared ? std::move(*prepared->transaction) : checked_transaction(record);
    const char* line = prepared ? prepared->line.data() : nullptr;
    if (t.bill_chart != "000000") {
        if (t.bill_chart != save_chart_ && save_chart_ != "000000" && !apply_net_change(save_chart_)) return false;
        save_chart_ = t.bill_chart;
    }
    bool stored = false;
    {
        PhaseClock storing(&posting::PhaseTimes::store);
        if (!store_in_bill_file(t, stored)) return false;
    }
    PhaseClock printing(&posting::PhaseTimes::report);
    if (!stored) {
        kept_records_.emplace_back(number, std::string(record));
        report_.not_posted(t, line);
        return true;
    }
    if (t.bill_chart != "000000") accumulate(t);
    report_.detail(t, line);
    printing.stop();
    PhaseClock patients(&posting::PhaseTimes::patients);
    if (t.billed_ins != ' ' && !update_patient_dates(t)) return false;
    return true;
}

// The run totals keep their 6 integer digits: what does not fit is lost. The net change of an
// account keeps every digit, so that no account balance loses 100,000.00.
void PostingRun::accumulate(const Transaction& t) {
    switch (t.type) {
        case '1':
        case '3': net_change_ += t.amount; break;
        case '2': net_change_ -= t.amount; break;
        default: break;
    }
    totals_.add(t.type, t.billed_ins, t.amount);
}

// The transaction goes under the first free sequence of its account, date and type: a write
// that finds the key taken ("22") tries the next one.
bool PostingRun::store_in_bill_file(const Transaction& t, bool& stored) {
    if (t.bill_chart != header_seen_for_ && !find_or_create_account(t.bill_chart)) return false;

    SequenceStart& start = sequence_start(t);
    std::string record = bill_transaction_record(t.record, start.sequence);
    for (;;) {
        if (start.tries == SEQUENCES) return true;
        put(record, BILL_SEQ, start.sequence);
        start.sequence = next_sequence(start.sequence);
        ++start.tries;
        Status s = bill_.write(record);
        if (s.ok()) return stored = true;
        if (!(s == status::duplicate)) return master_file_error(s, "WRITING");
    }
}

SequenceStart& PostingRun::sequence_start(const Transaction& t) {
    std::string_view account_and_date = t.record.substr(0, TRAN_DATE.end());
    if (account_and_date != sequences_for_) {
        sequences_for_ = account_and_date;
        sequence_starts_.clear();
    }
    for (SequenceStart& start : sequence_starts_)
        if (start.type == t.type) return start;
    return sequence_starts_.emplace_back(SequenceStart{t.type});
}

// The account header is read once per account: the transactions come sorted by account.
bool PostingRun::find_or_create_account(std::string_view chart) {
    reads_ = position_reads_ && position_reads_->chart == chart ? position_reads_ : nullptr;
    account_created_ = false;
    std::string header;
    Status s = reads_ && look_ahead_->reads_bill() ? reads_->header : bill_.read(account_header_key(chart), header);
    if (s.not_found()) {
        account_created_ = true;
        for (const std::string& record : {account_header_record(chart), account_trailer_record(chart)}) {
            Status written = bill_.write(record);
            if (!written.ok()) return master_file_error(written, "");
        }
    } else if (!s.ok()) {
        return fatal(10, {"ERROR IN BILL-FILE, STATUS = " + s.text()});
    }
    header_seen_for_ = chart;
    return true;
}

bool PostingRun::apply_net_change(std::string_view chart) {
    std::string key = account_trailer_key(chart);
    std::string trailer;
    const bool ahead = reads_ && look_ahead_->reads_bill() && reads_->chart == chart && !account_created_;
    Status s = ahead ? reads_->trailer : bill_.read(key, trailer);
    if (ahead && s.ok()) trailer = std::move(reads_->trailer_record);
    if (!s.ok())
        return fatal(10, {"ERROR IN ARBILL. STATUS = " + s.text(),
                          "S-BILL-CHART = " + std::string(get(record_in_hand_, TRAN_BILL_CHART)),
                          "SAVE-CHART = " + std::string(chart), "BILL-CHART-NO = " + key.substr(0, 6),
                          "SORT RECORD = " + std::string(record_in_hand_), "KEY AREA = " + key});
    auto balance = decode_account_trailer(trailer).balance;
    if (!balance) return damaged_record(BILL_FILE, key);
    put_signed(trailer, BILL_BALANCE, file_amount(*balance + net_change_));
    s = bill_.rewrite(trailer);
    if (!s.ok()) return master_file_error(s, "WRITING");
    net_change_ = 0;
    return true;
}

bool PostingRun::update_patient_dates(const Transaction& t) {
    PatientDates::Failure failure;
    PatientLookup* ahead = reads_ && reads_->patient_looked_up && reads_->chart == t.bill_chart ? &reads_->patient
                                                                                                : nullptr;
    return dates_.apply(t, failure, ahead) || patient_failure(failure);
}

bool PostingRun::update_file_trailer() {
    std::string trailer;
    if (!read_file_trailer(trailer)) return false;
    std::optional<FileTotals> totals = decode_file_trailer(trailer);
    if (!totals) return damaged_record(BILL_FILE, FILE_TRAILER_KEY);
    totals->add(totals_);
    put_file_totals(trailer, *totals);
    Status s = bill_.rewrite(trailer);
    if (!s.ok()) return master_file_error(s, "WRITING");
    return true;
}

// A report that could not be printed whole is reported once, and the run carries on (an open
// that failed was reported already).
void PostingRun::close_printer(bool printing) {
    Status closed = printer_.close();
    Status failed = report_.failure().ok() ? closed : report_.failure();
    if (printing && failed.hard_error()) file_error_report(session_, printer_.name(), failed);
}

// The bill file's changes and the mark that names the posted transactions are one change; the
// patient dates follow (a run that finds the mark redoes them).
bool PostingRun::commit_run() {
    PatientDates::Failure failure;
    if (!dates_.flush(failure)) return patient_failure(failure);
    new_mark_.kept = kept_;
    if (!posting::hold_transaction_file(dir_, new_mark_.file))
        return file_error(TRANSACTION_FILE, status_from_errno(errno));
    Status s = bill_.set_mark(posting::MARK_NAME, new_mark_.text());
    if (s.ok()) s = bill_changes_->commit();
    if (!s.ok()) return file_error(bill_.name(), s);
    committed_ = true;
    s = patient_changes_->commit();
    if (!s.ok()) return file_error(patients_.name(), s);
    patients_.close();
    charts_.close();
    return true;
}

void PostingRun::finish() {
    if (new_mark_.kind == PostingMark::history || keeps_history_) {
        bill_.close();
        session_.transfer("KRV03014.EXE");
        return;
    }
    std::string kept;
    for (const auto& k : kept_records_) kept += k.second;
    if (auto f = posting::finish_hand_over(dir_, bill_, kept); f.failed()) {
        file_error(f.file, f.status);
        return;
    }
    session_.transfer("KRV03000");
}

// Bytes of a message that cannot be shown (a damaged record's) are "?".
std::string shown(std::string text) {
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    return text;
}

// The messages of a fatal end, one a line from (line, 1).
bool PostingRun::fatal(int line, const std::vector<std::string>& lines) {
    abandon_changes();
    for (const std::string& text : lines) term_.put(line++, 1, shown(text));
    term_.refresh();
    return end_on_error();
}

bool PostingRun::master_file_error(Status status, std::string_view operation) {
    return fatal(10, {"ERROR IN RECEIVABLE MASTER FILE ", "FILE STATUS = " + status.text() + std::string(operation)});
}

bool PostingRun::damaged_record(std::string_view file, std::string_view key) {
    abandon_changes();
    damaged_record_report(term_, file, key);
    return end_on_error();
}

bool PostingRun::patient_failure(const PatientDates::Failure& failure) {
    if (failure.kind == PatientDates::Failure::master_missing)
        return fatal(10, {"ERROR IN MASTER FILE", "RECORD " + encode_record_number(failure.number) + " NOT FOUND",
                          "FILE STATUS = " + failure.status.text()});
    return file_error(failure.file, failure.status);
}

bool PostingRun::file_error(std::string_view file, Status status) {
    abandon_changes();
    file_error_report(session_, file, status);
    return end_on_error();
}

// Nothing of a run that ends on an error before its commit stays in the bill and patient
// files, and the report says so.
void PostingRun::abandon_changes() {
    if (committed_) return;
    if (bill_changes_) bill_changes_->abandon();
    if (patient_changes_) patient_changes_->abandon();
    report_.run_failed();
}

bool PostingRun::end_on_error() {
    session_.end_run(posting::FATAL_END);
    return false;
}

void PostingRun::show_sorting_screen() {
    term_.clear();
    term_.put(5, 29, "SORTING TRANSACTION FILE", HIGHLIGHT);
    term_.put(8, 34, "DO NOT DISTURB", BLINK);
    term_.refresh();
}

void PostingRun::show_posting_screen() { show_billing_do_not_disturb(term_, 6, 34, "P O S T I N G"); }

void posting_run(Session& session) { PostingRun(session).run(); }

}  // namespace

KRV_PROGRAM("KRV03009", posting_run, Use::alone);

}  // namespace krv
