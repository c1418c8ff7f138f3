// KRV03009: the posting run. Sorts the transactions of ARTRANS.DAT by account and date, stores
// each as a transaction record of its account in ARBILL.DAT, keeps the account balances and
// the file trailer's totals, raises the account holders' last charge and payment dates, prints
// the posting report and empties the transaction file (or hands it to KRV03014).
//
// All bill file changes of a run, and the patient date changes, are held and committed
// together at the end, the bill file first and with the "posting" mark (see ar/posting.h). A
// run that ends on an error rolls them back, so that running it again after the fault is
// mended posts every transaction once.
#include <optional>
#include <string>
#include <vector>

#include "ar/posting.h"
#include "data/codec.h"
#include "data/edit.h"
#include "data/files.h"
#include "data/layouts.h"
#include "data/system_data.h"
#include "runtime/print_file.h"
#include "runtime/report.h"
#include "runtime/screens.h"
#include "runtime/session.h"
#include "runtime/sort.h"

namespace krv {
namespace {

using posting::checkpoint;
using posting::HeldChanges;
using posting::PatientDates;
using posting::PostingMark;

constexpr int NET_CHANGE_DIGITS = 7;  // 5 integer digits and 2 decimals
constexpr int RUN_TOTAL_DIGITS = 8;   // 6 integer digits and 2 decimals
constexpr int FILE_AMOUNT_DIGITS = 8;
constexpr int SEQUENCES = 100;        // "01".."99", "00"

const std::string RULE(REPORT_WIDTH, '=');
constexpr std::string_view TITLE = "ACCOUNTS RECEIVABLE POSTING REPORT";
constexpr std::string_view COLUMNS_1 =
    "BILLED TO   PATIENT    TRAN    CK/PROC.   PROCEDURE       BILLED      BILLED TO ";
constexpr std::string_view COLUMNS_2 =
    "CHART        CHART     TYPE     NUMBER      DATE          AMOUNT      INS. CO.  ";
static_assert(COLUMNS_1.size() == 80 && COLUMNS_2.size() == 80);

struct RunTotals {
    std::int64_t direct_charges = 0;
    std::int64_t direct_payments = 0;
    std::int64_t ins_charges = 0;
    std::int64_t ins_payments = 0;
    std::int64_t adjustments = 0;
};

bool direct_business(char billed_ins) { return billed_ins == ' ' || billed_ins == '0'; }

std::int64_t amount_of(std::string_view transaction) { return *signed_field(transaction, TRAN_AMOUNT); }

// What is wrong with a transaction that cannot be posted, or "" when it can.
std::string damage_in(std::string_view transaction) {
    if (!unsigned_field(transaction, TRAN_BILL_CHART)) return "CHART NOT NUMERIC";
    if (!unsigned_field(transaction, TRAN_DATE)) return "DATE NOT NUMERIC";
    if (!unsigned_field(transaction, TRAN_PATIENT_CHART, true)) return "PATIENT CHART NOT NUMERIC";
    if (!signed_field(transaction, TRAN_AMOUNT)) return "AMOUNT NOT NUMERIC";
    return "";
}

// The posting report on LPT1.
class PostingReport {
public:
    PostingReport(Session& session, PrintFile& printer) : session_(session), pages_(printer, 99) {}

    void detail(std::string_view t) {
        if (pages_.due(50)) heading();
        std::string line = blank_line();
        place(line, 1, edit(*unsigned_field(t, TRAN_BILL_CHART), "ZZZZZ9"));
        place(line, 13, edit(*unsigned_field(t, TRAN_PATIENT_CHART, true), "ZZZZZ9"));
        char type = t[TRAN_TYPE.position - 1];
        place(line, 25, type == '1' ? "CHG" : type == '2' ? "PMT" : "ADJ");
        std::string number(get(t, TRAN_NUMBER));
        if (number[0] == '0') number[0] = ' ';
        place(line, 34, number);
        place(line, 44, mmddyy(get(t, TRAN_DATE)));
        std::int64_t amount = amount_of(t);
        place(line, 57, edit(type == '2' ? -amount : amount, "ZZ,ZZZ.99-"));
        if (t[TRAN_BILLED_INS.position - 1] == 'Y') place(line, 76, "YES");
        write(line);
        ++pages_.line_count;
    }

    void totals(const RunTotals& t) {
        if (pages_.due(53)) heading();
        total_line(2, "POSTING TOTALS", std::nullopt);
        total_line(1, "DIRECT PATIENT CHARGES", t.direct_charges);
        total_line(1, "DIRECT PATIENT PAYMENTS", t.direct_payments);
        total_line(1, "INSURANCE COMPANY CHARGES", t.ins_charges);
        total_line(1, "INSURANCE COMPANY PAYMENT", t.ins_payments);
        total_line(1, "NET ADJUSTMENT AMOUNT", t.adjustments);
        pages_.printer().write_after(1, "");
        pages_.printer().eject();
    }

private:
    void heading() {
        if (!pages_.started()) posting_date_ = mmddyy(session_.today());
        std::string title = blank_line();
        place(title, 24, TITLE);
        pages_.title(title);
        std::string dates = blank_line();
        place(dates, 1, "POSTING DATE: ");
        place(dates, 15, posting_date_);
        place(dates, 70, "PAGE: ");
        place(dates, 76, edit(pages_.page, "ZZ9"));
        write(dates);
        write(RULE);
        write(COLUMNS_1);
        write(COLUMNS_2);
        write(RULE);
        write(blank_line());
        pages_.line_count = 7;
    }

    void total_line(int advance, std::string_view label, std::optional<std::int64_t> total) {
        std::string line = blank_line();
        place(line, 38, label);
        if (total) place(line, 65, edit(*total, "ZZZ,ZZZ.99-"));
        pages_.printer().write_after(advance, line);
    }

    void write(std::string_view line) { pages_.printer().write_after(1, line); }

    Session& session_;
    ReportPages pages_;
    std::string posting_date_;
};

class PostingRun {
public:
    explicit PostingRun(Session& session)
        : session_(session),
          term_(session.term),
          dir_(session.dir()),
          printer_(session.printer()),
          bill_(bill_file(dir_)),
          charts_(chart_index(dir_)),
          patients_(patient_file(dir_)),
          sorted_(TRANSACTION_LENGTH, {{1, 6}, {7, 6}}),
          already_posted_(TRANSACTION_LENGTH, {{1, 6}, {7, 6}}),
          report_(session, printer_),
          dates_(charts_, patients_) {}

    void run();

private:
    bool open_bill_file();
    bool check_file_trailer();
    bool read_transactions();
    bool open_patient_files();
    bool redo_patient_dates();
    bool post_transactions();
    bool post(std::string_view transaction);
    void accumulate(std::string_view transaction);
    bool store_in_bill_file(std::string_view transaction);
    bool create_account(const std::string& chart);
    bool apply_net_change(const std::string& chart);
    bool update_patient_dates(std::string_view transaction);
    bool update_file_trailer();
    bool commit_run();
    void finish();

    bool fatal(int line, std::vector<std::string> lines);
    bool master_file_error(Status status, std::string_view operation);
    bool damaged_bill_record(std::string_view key);
    bool patient_failure(const PatientDates::Failure& failure);
    bool file_error(std::string_view file, Status status);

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
    Sort sorted_;          // the transactions this run posts
    Sort already_posted_;  // those a stopped run posted: only their patient dates are redone
    PostingReport report_;
    PatientDates dates_;

    PostingMark mark_;
    PostingMark new_mark_;
    std::size_t to_post_ = 0;
    bool resuming_ = false;

    std::string save_chart_ = "000000";
    std::int64_t net_change_ = 0;
    RunTotals totals_;
    std::string record_in_hand_ = std::string(TRANSACTION_LENGTH, ' ');
    std::string header_seen_for_;
};

void PostingRun::run() {
    if (!wait_for_printer(session_, "KRV03000")) return;
    term_.clear();
    checkpoint();
    Status opened = printer_.open();
    if (opened.hard_error()) file_error_report(session_, printer_.name(), opened);
    if (!open_bill_file() || !check_file_trailer()) return;
    show_sorting_screen();
    if (!read_transactions()) return;
    show_posting_screen();
    if (!open_patient_files() || !redo_patient_dates()) return;
    if (!resuming_ || to_post_ > 0) {
        if (!post_transactions()) return;
        if (save_chart_ != "000000" && !apply_net_change(save_chart_)) return;
        report_.totals(totals_);
        if (!update_file_trailer()) return;
    }
    checkpoint();
    printer_.close();
    if (!commit_run()) return;
    finish();
}

bool PostingRun::open_bill_file() {
    checkpoint();
    Status s = bill_.open(OpenMode::io);
    if (!s.ok()) return file_error(bill_.name(), s);
    bill_changes_.emplace(bill_);
    return true;
}

// The file trailer must be there before anything is posted: the totals of the run go to it.
bool PostingRun::check_file_trailer() {
    std::string trailer;
    checkpoint();
    Status s = bill_.read(FILE_TRAILER_KEY, trailer);
    if (!s.ok()) return fatal(1, {"ERROR IN BILLFILE - MISSING TRAILER"});
    for (Field f : {BILL_TOT_CHARGES, BILL_TOT_PAYMENTS, BILL_TOT_INS_CHARGES, BILL_TOT_INS_PAYMENTS,
                    BILL_TOT_ADJUSTMENTS})
        if (!signed_field(trailer, f)) return damaged_bill_record(FILE_TRAILER_KEY);
    return true;
}

// Reads ARTRANS.DAT whole, refuses it when a record cannot be posted, and hands to the sort the
// records that are not yet posted.
bool PostingRun::read_transactions() {
    posting::Transactions transactions;
    Status s = posting::read_transactions(dir_, transactions);
    if (!s.ok()) return fatal(10, {"SORT FAILED, SORT STATUS = " + s.text()});

    for (std::size_t i = 0; i < transactions.count(); ++i) {
        std::string_view t = transactions.record(i);
        if (posting::is_placeholder(t)) continue;
        std::string damage = damage_in(t);
        if (!damage.empty())
            return fatal(10, {"ERROR IN " + std::string(TRANSACTION_FILE) + " RECORD " + std::to_string(i + 1) +
                                  ": " + damage,
                              "RECORD = " + std::string(t), "NOTHING HAS BEEN POSTED"});
    }

    checkpoint();
    mark_ = PostingMark::parse(bill_.mark(posting::MARK_NAME));
    std::size_t posted = posting::posted_prefix(mark_, transactions);
    resuming_ = posted > 0;
    if (!resuming_) mark_ = PostingMark{};
    // A billing history hand-over under way is finished first; records entered since then wait
    // for the next run.
    bool post_rest = mark_.kind != PostingMark::history;
    std::size_t end = post_rest ? transactions.count() : posted;
    for (std::size_t i = 0; i < transactions.count(); ++i) {
        std::string_view t = transactions.record(i);
        if (i < posted)
            already_posted_.release(t);
        else if (i < end)
            sorted_.release(t), ++to_post_;
    }
    new_mark_ = mark_;
    if (mark_.kind != PostingMark::history) {
        new_mark_.kind = PostingMark::posted;
        new_mark_.count = transactions.count();
        new_mark_.digest = transactions.digest_of_first(transactions.count());
    }
    already_posted_.sort();
    sorted_.sort();
    return true;
}

bool PostingRun::open_patient_files() {
    checkpoint();
    Status s = patients_.open(OpenMode::io);
    if (!s.ok()) return file_error(patients_.name(), s);
    checkpoint();
    s = charts_.open(OpenMode::io);
    if (!s.ok()) return file_error(charts_.name(), s);
    patient_changes_.emplace(patients_);
    return true;
}

// The patient dates of transactions posted by a run that stopped before its end may not have
// reached the patient file; raising them again changes nothing when they did.
bool PostingRun::redo_patient_dates() {
    std::string t;
    while (already_posted_.return_next(t).ok()) {
        if (posting::is_placeholder(t) || t[TRAN_BILLED_INS.position - 1] == ' ') continue;
        if (!update_patient_dates(t)) return false;
    }
    return true;
}

bool PostingRun::post_transactions() {
    std::string t;
    while (sorted_.return_next(t).ok())
        if (!post(t)) return false;
    return true;
}

bool PostingRun::post(std::string_view t) {
    if (posting::is_placeholder(t)) return true;
    record_in_hand_ = t;
    std::string chart(get(t, TRAN_BILL_CHART));
    if (chart != "000000") {
        if (chart != save_chart_ && save_chart_ != "000000" && !apply_net_change(save_chart_)) return false;
        save_chart_ = chart;
        accumulate(t);
    }
    if (!store_in_bill_file(t)) return false;
    report_.detail(t);
    if (t[TRAN_BILLED_INS.position - 1] != ' ' && !update_patient_dates(t)) return false;
    return true;
}

// Working fields keep their own number of digits: what does not fit is lost.
void PostingRun::accumulate(std::string_view t) {
    std::int64_t amount = amount_of(t);
    bool direct = direct_business(t[TRAN_BILLED_INS.position - 1]);
    auto add = [](std::int64_t& field, std::int64_t value, int digits) {
        field = truncate_digits(field + value, digits);
    };
    switch (t[TRAN_TYPE.position - 1]) {
        case '1':
            add(net_change_, amount, NET_CHANGE_DIGITS);
            add(direct ? totals_.direct_charges : totals_.ins_charges, amount, RUN_TOTAL_DIGITS);
            break;
        case '2':
            add(net_change_, -amount, NET_CHANGE_DIGITS);
            add(direct ? totals_.direct_payments : totals_.ins_payments, amount, RUN_TOTAL_DIGITS);
            break;
        case '3':
            add(net_change_, amount, NET_CHANGE_DIGITS);
            add(totals_.adjustments, amount, RUN_TOTAL_DIGITS);
            break;
        default:
            break;
    }
}

bool PostingRun::store_in_bill_file(std::string_view t) {
    std::string chart(get(t, TRAN_BILL_CHART));
    std::string record;
    if (chart != header_seen_for_) {
        checkpoint();
        Status s = bill_.read(account_header_key(chart), record);
        if (s.not_found()) {
            if (!create_account(chart)) return false;
        } else if (!s.ok()) {
            return fatal(10, {"ERROR IN BILL-FILE, STATUS = " + s.text()});
        }
        header_seen_for_ = chart;
    }

    std::string key = chart + std::string(get(t, TRAN_DATE)) + std::string(get(t, TRAN_TYPE)) + "01";
    int tries = 1;
    for (;;) {
        checkpoint();
        Status s = bill_.read(key, record);
        if (s.not_found()) break;
        if (!s.ok()) return master_file_error(s, " READING");
        if (++tries > SEQUENCES) return master_file_error(status::duplicate, " WRITING");
        put(key, BILL_SEQ, next_sequence(get(key, BILL_SEQ)));
    }

    record = blank_record(BILL_LENGTH);
    put(record, BILL_KEY, key);
    put(record, BILL_PATIENT_CHART, get(t, TRAN_PATIENT_CHART));
    put(record, BILL_NUMBER, get(t, TRAN_NUMBER));
    put(record, BILL_AMOUNT, get(t, TRAN_AMOUNT));
    put(record, BILL_BILLED_INS, get(t, TRAN_BILLED_INS));
    for (;;) {
        checkpoint();
        Status s = bill_.write(record);
        if (s.ok()) return true;
        if (!(s == status::duplicate) || ++tries > SEQUENCES) return master_file_error(s, " WRITING");
        put(record, BILL_SEQ, next_sequence(get(record, BILL_SEQ)));
    }
}

bool PostingRun::create_account(const std::string& chart) {
    for (const std::string& record : {new_account_header(chart), new_account_trailer(chart)}) {
        checkpoint();
        Status s = bill_.write(record);
        if (!s.ok()) return master_file_error(s, "");
    }
    return true;
}

bool PostingRun::apply_net_change(const std::string& chart) {
    std::string key = account_trailer_key(chart);
    std::string trailer;
    checkpoint();
    Status s = bill_.read(key, trailer);
    if (!s.ok())
        return fatal(10, {"ERROR IN ARBILL. STATUS = " + s.text(),
                          "S-BILL-CHART = " + std::string(get(record_in_hand_, TRAN_BILL_CHART)),
                          "SAVE-CHART = " + chart, "BILL-CHART-NO = " + key.substr(0, 6),
                          "SORT RECORD = " + record_in_hand_, "KEY AREA = " + key});
    auto balance = signed_field(trailer, BILL_BALANCE);
    if (!balance) return damaged_bill_record(key);
    put_signed(trailer, BILL_BALANCE, truncate_digits(*balance + net_change_, FILE_AMOUNT_DIGITS));
    checkpoint();
    s = bill_.rewrite(trailer);
    if (!s.ok()) return master_file_error(s, " WRITING");
    net_change_ = 0;
    return true;
}

bool PostingRun::update_patient_dates(std::string_view t) {
    PatientDates::Failure failure;
    return dates_.apply(t, failure) || patient_failure(failure);
}

bool PostingRun::update_file_trailer() {
    std::string trailer;
    checkpoint();
    Status s = bill_.read(FILE_TRAILER_KEY, trailer);
    if (!s.ok()) return fatal(1, {"ERROR IN BILLFILE - MISSING TRAILER"});
    const std::pair<Field, std::int64_t> sums[] = {
        {BILL_TOT_CHARGES, totals_.direct_charges},   {BILL_TOT_PAYMENTS, totals_.direct_payments},
        {BILL_TOT_INS_CHARGES, totals_.ins_charges},  {BILL_TOT_INS_PAYMENTS, totals_.ins_payments},
        {BILL_TOT_ADJUSTMENTS, totals_.adjustments}};
    for (auto [field, total] : sums) {
        auto amount = signed_field(trailer, field);
        if (!amount) return damaged_bill_record(FILE_TRAILER_KEY);
        put_signed(trailer, field, truncate_digits(*amount + total, FILE_AMOUNT_DIGITS));
    }
    checkpoint();
    s = bill_.rewrite(trailer);
    if (!s.ok()) return master_file_error(s, " WRITING");
    return true;
}

// The bill file's changes and the mark that names the posted transactions are one change; the
// patient dates follow (a run that finds the mark redoes them).
bool PostingRun::commit_run() {
    PatientDates::Failure failure;
    if (!dates_.flush(failure)) return patient_failure(failure);
    if (!resuming_ || to_post_ > 0) {
        checkpoint();
        Status s = bill_.set_mark(posting::MARK_NAME, new_mark_.text());
        if (!s.ok()) return file_error(bill_.name(), s);
    }
    Status s = bill_changes_->commit();
    if (!s.ok()) return file_error(bill_.name(), s);
    s = patient_changes_->commit();
    if (!s.ok()) return file_error(patients_.name(), s);
    checkpoint();
    patients_.close();
    checkpoint();
    charts_.close();
    return true;
}

void PostingRun::finish() {
    SystemData system;
    checkpoint();
    read_system_data(dir_, 2, system);
    char history = system.records[1][SYS_BILLING_HISTORY.position - 1];
    if (new_mark_.kind == PostingMark::history || history == 'Y' || history == 'y') {
        checkpoint();
        bill_.close();
        session_.transfer("KRV03014.EXE");
        return;
    }
    if (auto f = posting::finish_hand_over(dir_, bill_, ""); f.failed()) {
        file_error(f.file, f.status);
        return;
    }
    session_.transfer("KRV03000");
}

// Ends the run on an error: nothing of it stays in the bill and patient files.
bool PostingRun::fatal(int line, std::vector<std::string> lines) {
    if (bill_changes_) bill_changes_->abandon();
    if (patient_changes_) patient_changes_->abandon();
    posting::show_lines(term_, line, lines);
    session_.end_run(posting::FATAL_END);
    return false;
}

bool PostingRun::master_file_error(Status status, std::string_view operation) {
    return fatal(10, {"ERROR IN RECEIVABLE MASTER FILE ", "FILE STATUS = " + status.text() + std::string(operation)});
}

bool PostingRun::damaged_bill_record(std::string_view key) {
    return fatal(10, {"ERROR IN " + std::string(BILL_FILE) + " RECORD " + std::string(key) + ": AMOUNT NOT NUMERIC",
                      "NOTHING HAS BEEN POSTED"});
}

bool PostingRun::patient_failure(const PatientDates::Failure& failure) {
    if (failure.kind == PatientDates::Failure::master_missing)
        return fatal(10, {"ERROR IN MASTER FILE", "RECORD " + encode_record_number(failure.number) + " NOT FOUND",
                          "FILE STATUS = " + failure.status.text()});
    return file_error(failure.file, failure.status);
}

bool PostingRun::file_error(std::string_view file, Status status) {
    if (bill_changes_) bill_changes_->abandon();
    if (patient_changes_) patient_changes_->abandon();
    file_error_report(session_, file, status);
    session_.end_run(posting::FATAL_END);
    return false;
}

void PostingRun::show_sorting_screen() {
    term_.clear();
    term_.put(5, 29, "SORTING TRANSACTION FILE", HIGHLIGHT);
    term_.put(8, 34, "DO NOT DISTURB", BLINK);
    term_.refresh();
}

void PostingRun::show_posting_screen() {
    term_.clear();
    term_.put(1, 27, " " + std::string(PRODUCT_TITLE) + " ", REVERSE);
    term_.put(2, 32, " PATIENT BILLING ", REVERSE);
    term_.put(6, 34, "P O S T I N G", HIGHLIGHT);
    term_.put(9, 34, "DO NOT DISTURB", BLINK);
    term_.refresh();
}

void posting_run(Session& session) { PostingRun(session).run(); }

}  // namespace

KRV_PROGRAM("KRV03009", posting_run);

}  // namespace krv
