// KRV03014: billing history. The posting run hands over ARTRANS.DAT still holding the
// transactions it posted; they are appended to ARHIST.DAT (the transaction layout, placeholder
// records left out), and ARTRANS.DAT is emptied to its placeholder record.
//
// The hand-over is tied to the bill file's "posting" mark (see ar/posting.h): before the first
// record is appended, the mark records ARHIST.DAT's size; a run that finds that mark again cuts
// the history back to that size and appends the transactions once more, so that a stop at any
// moment leaves each posted transaction in the history exactly once. Transactions the mark does
// not name as posted are never taken.
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>

#include "ar/billing_screens.h"
#include "ar/posting.h"
#include "data/files.h"
#include "data/layouts.h"
#include "runtime/screens.h"
#include "runtime/session.h"
#include "runtime/utility.h"

namespace krv {
namespace {

using posting::PostingMark;

constexpr long COUNT_EVERY = 1000;  // records between two updates of the count on screen

class BillingHistory {
public:
    explicit BillingHistory(Session& session)
        : session_(session), dir_(session.dir()), bill_(bill_file(dir_)), history_(history_file(dir_)) {}

    void run();

private:
    bool record_history_start(PostingMark& mark);
    bool cut_history_back(std::uint64_t size);
    bool history_size(std::uint64_t& size) const;
    bool append_history(const posting::Transactions& transactions, const PostingMark& mark);
    bool open_history();
    void not_posted();
    bool file_error(std::string_view file, Status status);

    Session& session_;
    Dir dir_;
    IndexedFile bill_;
    SequentialFile history_;
};

void BillingHistory::run() {
    show_billing_do_not_disturb(session_.term, 6, 29, "UPDATING BILLING HISTORY");
    Status s = bill_.open(OpenMode::io);
    if (!s.ok()) {
        file_error(bill_.name(), s);
        return;
    }
    posting::Transactions transactions;
    s = posting::read_transactions(dir_, transactions);
    if (!s.ok()) {
        file_error(TRANSACTION_FILE, s);
        return;
    }
    PostingMark mark = PostingMark::parse(bill_.mark(posting::MARK_NAME));
    std::size_t posted = posting::posted_prefix(mark, transactions, dir_);
    if (posted == 0) {
        not_posted();
        return;
    }
    if (mark.kind == PostingMark::posted && !record_history_start(mark)) return;
    if (!cut_history_back(mark.history_size) || !append_history(transactions, mark)) return;

    // What the posting run kept for want of a free sequence stays, with what came after.
    std::string kept;
    for (std::size_t n : mark.kept) kept += transactions.record(n);
    kept += transactions.from(posted);
    if (auto f = posting::finish_hand_over(dir_, bill_, kept); f.failed()) {
        file_error(f.file, f.status);
        return;
    }
    session_.transfer("KRV03000");
}

// The history's size before this hand-over goes into the mark (committed at once: the bill
// file holds no changes here).
bool BillingHistory::record_history_start(PostingMark& mark) {
    std::uint64_t size = 0;
    if (!history_size(size)) return file_error(history_.name(), status::io_error);
    if (size % TRANSACTION_LENGTH != 0) return file_error(history_.name(), status::damaged);
    mark.kind = PostingMark::history;
    mark.history_size = size;
    Status s = bill_.set_mark(posting::MARK_NAME, mark.text());
    return s.ok() || file_error(bill_.name(), s);
}

// Takes off what a stopped hand-over had appended already.
bool BillingHistory::cut_history_back(std::uint64_t size) {
    std::uint64_t now = 0;
    if (!history_size(now)) return file_error(history_.name(), status::io_error);
    if (now <= size) return true;
    return set_file_size(history_.path(), size) || file_error(history_.name(), status::io_error);
}

// ARHIST.DAT's size in bytes, 0 while there is none; false when it cannot be found out.
bool BillingHistory::history_size(std::uint64_t& size) const {
    size = 0;
    if (!file_exists(history_.path())) return true;
    std::optional<std::uint64_t> found = data_size(history_.path());
    size = found.value_or(0);
    return found.has_value();
}

bool BillingHistory::open_history() {
    Status s = history_.open(OpenMode::extend);
    if (s == status::missing_file) {
        s = history_.open(OpenMode::output);
        if (s.ok()) s = history_.close();
        if (s.ok()) s = history_.open(OpenMode::extend);
    }
    return s.ok() || file_error(history_.name(), s);
}

bool BillingHistory::append_history(const posting::Transactions& transactions, const PostingMark& mark) {
    if (!open_history()) return false;
    long appended = 0;
    for (std::size_t i = 0; i < mark.count; ++i) {
        std::string_view t = transactions.record(i);
        if (posting::is_placeholder(t) || mark.is_kept(i)) continue;
        Status s = history_.write(t);
        if (!s.ok()) {
            std::ignore = history_.close();
            return file_error(history_.name(), s);
        }
        if (++appended % COUNT_EVERY == 0) show_record_count(session_.term, appended);
    }
    show_record_count(session_.term, appended);
    Status s = history_.close();
    return s.ok() || file_error(history_.name(), s);
}

// Transactions that are not marked as posted stay where they are: taking them into the history
// would lose them from the next posting run.
void BillingHistory::not_posted() {
    Terminal& term = session_.term;
    std::string_view message = "NO POSTED TRANSACTIONS TO ADD TO THE BILLING HISTORY";
    term.put(12, 15, message, HIGHLIGHT);
    term.refresh();
    session_.pause(3);
    session_.transfer("KRV03000");
}

bool BillingHistory::file_error(std::string_view file, Status status) {
    file_error_report(session_, file, status);
    session_.end_run(FATAL_END);
    return false;
}

void billing_history(Session& session) { BillingHistory(session).run(); }

}  // namespace

KRV_PROGRAM("KRV03014", billing_history, Use::alone);

}  // namespace krv
