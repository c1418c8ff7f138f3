// KRV03009: the posting run. Sorts the transactions of ARTRANS.DAT by account and date, stores
// each as a transaction record of its account in ARBILL.DAT, keeps the account balances and
// the file trailer's totals, raises the account holders' last charge and payment dates, prints
// the posting report and empties the transaction file (or hands it to KRV03014).
//
// All bill file changes of a run, and the patient date changes, are held and committed
// together at the end, the bill file first and with the "posting" mark (see ar/posting.h). A
// run that ends on an error rolls them back, so that running it again after the fault is
// mended posts every transaction once.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ar/billing_screens.h"
#include "ar/patient_dates.h"
#include "ar/posting.h"
#include "ar/posting_order.h"
#include "ar/posting_report.h"
#include "data/codec.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/records.h"
#include "data/system_data.h"
#include "runtime/print_file.h"
#include "runtime/screens.h"
#include "runtime/session.h"
#include "runtime/settings.h"

namespace krv {
namespace {

using posting::PatientDates;
using posting::PostingMark;
using posting::PostingReport;

const std::string BLANK_TRANSACTION(TRANSACTION_LENGTH, ' ');

constexpr int SEQUENCES = 100;                // "01".."99", "00"
constexpr std::size_t RELEASE_EVERY = 65536;  // records posted between two releases of their memory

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

// Where the sequence search of a transaction key starts: one past what this run last wrote for
// the same account, date and type, so that a day's many transactions do not try the same keys
// again and again. `tries` counts the sequences already taken, up to the hundred there are.
struct SequenceStart {
    char type = ' ';
    std::string sequence = "01";
    int tries = 0;
};

class PostingRun {
public:
    explicit PostingRun(Session& session)
        : session_(session),
          term_(session.term),
          dir_(session.dir()),
          printer_(session_printer(session, std::string(posting::POSTING_REPORT_TITLE))),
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
    bool post(std::uint32_t number, std::string_view record);
    void accumulate(const Transaction& t);
    bool store_in_bill_file(const Transaction& t, bool& stored);
    bool find_or_create_account(std::string_view chart);
    SequenceStart& sequence_start(const Transaction& t);
    bool apply_net_change(std::string_view chart);
    bool write_new_trailer(std::string_view chart, std::int64_t balance);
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
    PostingReport report_;
    PatientDates dates_;
    // An account this run created has its trailer written once, with its balance, when its
    // transactions are all posted: until then it is this account's.
    std::string new_trailer_for_;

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
    if (!read_transactions()) return;
    show_posting_screen();
    if (!open_patient_files() || !redo_patient_dates()) return;
    if (!nothing_new_) {
        if (!post_transactions()) return;
        if (save_chart_ != "000000" && !apply_net_change(save_chart_)) return;
        if (!new_trailer_for_.empty() && !write_new_trailer(new_trailer_for_, 0)) return;
        report_.totals(totals_, kept_.size());
        if (!update_file_trailer()) return;
    }
    if (!commit_run()) return;
    close_printer(printing);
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
    already_posted_ = posting::sorted_by_account_and_date(transactions, std::move(done));
    to_post_ = posting::sorted_by_account_and_date(transactions, std::move(not_done));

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
    patient_changes_.emplace(patients_, posting::accounts_in(transactions_, to_post_) +
                                            posting::accounts_in(transactions_, already_posted_));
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

// The records are laid out in the order they are posted in (those not posted again after
// them), so that the run reads them straight on and gives back the memory of those it is done
// with.
bool PostingRun::post_transactions() {
    posting::lay_out(transactions_, to_post_, already_posted_);
    posting::MemoryRelease release(transactions_);
    for (std::size_t i = 0; i < to_post_.size(); ++i) {
        if (!post(to_post_[i], transactions_.record(i))) return false;
        if (i % RELEASE_EVERY == 0) release.before(i);
    }
    std::sort(kept_records_.begin(), kept_records_.end());
    for (const auto& kept : kept_records_) kept_.push_back(kept.first);
    return true;
}

// A transaction that finds all hundred sequences of its account, date and type taken waits in
// the transaction file for a run after the next period close, which drops the records that
// hold them; it counts in no total and no balance.
bool PostingRun::post(std::uint32_t number, std::string_view record) {
    if (posting::is_placeholder(record)) return true;
    record_in_hand_ = record;
    Transaction t = checked_transaction(record);
    if (t.bill_chart != "000000") {
        if (t.bill_chart != save_chart_ && save_chart_ != "000000" && !apply_net_change(save_chart_)) return false;
        save_chart_ = t.bill_chart;
    }
    bool stored = false;
    if (!store_in_bill_file(t, stored)) return false;
    if (!stored) {
        kept_records_.emplace_back(number, std::string(record));
        report_.not_posted(t);
        return true;
    }
    if (t.bill_chart != "000000") accumulate(t);
    report_.detail(t);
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

// The account header is read once per account: the transactions come sorted by account. A new
// account's header is written at once, its trailer once its balance is known.
bool PostingRun::find_or_create_account(std::string_view chart) {
    if (!new_trailer_for_.empty() && !write_new_trailer(new_trailer_for_, 0)) return false;
    std::string header;
    Status s = bill_.read(account_header_key(chart), header);
    if (s.not_found()) {
        Status written = bill_.write(account_header_record(chart));
        if (!written.ok()) return master_file_error(written, "");
        new_trailer_for_ = chart;
    } else if (!s.ok()) {
        return fatal(10, {"ERROR IN BILL-FILE, STATUS = " + s.text()});
    }
    header_seen_for_ = chart;
    return true;
}

bool PostingRun::write_new_trailer(std::string_view chart, std::int64_t balance) {
    Status written = bill_.write(account_trailer_record(chart, {file_amount(balance)}));
    new_trailer_for_.clear();
    return written.ok() || master_file_error(written, "");
}

bool PostingRun::apply_net_change(std::string_view chart) {
    if (chart == new_trailer_for_) {
        if (!write_new_trailer(chart, net_change_)) return false;
        net_change_ = 0;
        return true;
    }
    std::string key = account_trailer_key(chart);
    std::string trailer;
    Status s = bill_.read(key, trailer);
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
    return dates_.apply(t, failure) || patient_failure(failure);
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
    std::ignore = patients_.close();
    std::ignore = charts_.close();
    return true;
}

void PostingRun::finish() {
    if (new_mark_.kind == PostingMark::history || keeps_history_) {
        std::ignore = bill_.close();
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
    session_.end_run(FATAL_END);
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
