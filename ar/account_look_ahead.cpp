#include "ar/account_look_ahead.h"

#include <algorithm>
#include <system_error>
#include <utility>

#include "data/layouts.h"

namespace krv::posting {

AccountLookAhead::AccountLookAhead(const Dir& dir, const Transactions& transactions, FormatLine format,
                                   std::vector<AccountToRead> accounts, bool bill, bool patients)
    : dir_(dir),
      transactions_(transactions),
      format_(format),
      accounts_(std::move(accounts)),
      bill_(bill),
      patients_(patients),
      ring_(WINDOW) {
    try {
        thread_ = std::thread([this] {
            try {
                read_all();
            } catch (...) {  // out of memory: the run reads what is left for itself
                std::lock_guard lock(mutex_);
                reading_from_ = SIZE_MAX;
            }
        });
    } catch (const std::system_error&) {
        // no thread: the run reads every account for itself
    }
}

AccountLookAhead::~AccountLookAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// The run never waits for the thread: an account not read yet it reads for itself, and sends
// the thread on ahead of it, so that the two share the reading.
AccountReads* AccountLookAhead::account(std::size_t n) {
    std::lock_guard lock(mutex_);
    asked_ = std::max(asked_, n + 1);
    AccountReads& reads = ring_[n % WINDOW];
    if (reads.number == n) return &reads;
    next_ = std::max(next_, n + JUMP);
    if (reader_waiting_) changed_.notify_all();
    return nullptr;
}

std::size_t AccountLookAhead::first_record_in_use() {
    std::lock_guard lock(mutex_);
    return reading_from_;
}

// The thread's own input connections: a file that does not open leaves the reading to the run.
void AccountLookAhead::read_all() {
    IndexedFile bill = bill_file(dir_);
    IndexedFile charts = chart_index(dir_);
    RelativeFile patients = patient_file(dir_);
    bool opened = (!bill_ || bill.open_for_another_thread().ok()) &&
                  (!patients_ || (charts.open_for_another_thread().ok() && patients.open_for_another_thread().ok()));
    std::string header;
    for (std::size_t n = 0; opened;) {
        {
            // Accounts the run has asked for are past; a slot is filled again only once the run has
            // asked for the account after the one that had it before (it may still use that one).
            std::unique_lock lock(mutex_);
            reading_from_ = SIZE_MAX;
            n = std::max({n, next_, asked_});
            if (!stop_ && n < accounts_.size() && n + 2 >= asked_ + WINDOW) {
                reader_waiting_ = true;
                changed_.wait(lock, [&] { return stop_ || std::max(n, next_) + BATCH < asked_ + WINDOW; });
                reader_waiting_ = false;
                n = std::max({n, next_, asked_});
            }
            if (stop_ || n >= accounts_.size()) break;
            reading_from_ = accounts_[n].first;
        }
        const AccountToRead& account = accounts_[n];
        AccountReads& reads = ring_[n % WINDOW];
        reads.chart = account.chart;
        if (bill_) {
            reads.header = bill.read(account_header_key(account.chart), header);
            reads.trailer = account.chart == "000000"
                                ? status::not_found
                                : bill.read(account_trailer_key(account.chart), reads.trailer_record);
        }
        reads.patient_looked_up = patients_ && account.patient;
        if (reads.patient_looked_up) reads.patient = look_up_chart(charts, patients, account.chart);
        reads.transactions.resize(account.end - account.first);
        for (std::size_t p = account.first; p < account.end; ++p) {
            PreparedTransaction& prepared = reads.transactions[p - account.first];
            std::string_view record = transactions_.record(p);
            prepared.transaction.reset();
            if (!is_placeholder(record)) prepared.transaction = decode_transaction(record);
            if (prepared.transaction) format_(*prepared.transaction, prepared.line.data());
        }
        std::lock_guard lock(mutex_);
        reads.number = n++;
    }
}

}  // namespace krv::posting
