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
    start(transaction_reader_, &AccountLookAhead::read_transactions_and_bill);
    if (patients_) start(patient_reader_, &AccountLookAhead::read_patients);
}

// A reader that cannot start, or runs out of memory, leaves what it would read to the run.
void AccountLookAhead::start(Reader& reader, void (AccountLookAhead::*read)()) {
    try {
        reader.thread = std::thread([this, &reader, read] {
            try {
                (this->*read)();
            } catch (...) {
                std::lock_guard lock(mutex_);
                if (&reader == &transaction_reader_) reading_from_ = SIZE_MAX;
            }
        });
    } catch (const std::system_error&) {
    }
}

AccountLookAhead::~AccountLookAhead() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    for (Reader* reader : {&transaction_reader_, &patient_reader_})
        if (reader->thread.joinable()) reader->thread.join();
}

// The run never waits for the readers: what is not read yet it reads for itself, and sends the
// reader on ahead of it, so that they share the reading.
AccountReads* AccountLookAhead::account(std::size_t n) {
    std::lock_guard lock(mutex_);
    asked_ = std::max(asked_, n + 1);
    AccountReads& reads = ring_[n % WINDOW];
    const bool ready = reads.number == n;
    reads.patient_looked_up = ready && accounts_[n].patient && reads.patient_number == n;
    if (!ready) behind(transaction_reader_, n);
    if (patients_ && accounts_[n].patient && reads.patient_number != n) behind(patient_reader_, n);
    wake_if_room(transaction_reader_);
    wake_if_room(patient_reader_);
    return ready ? &reads : nullptr;
}

bool AccountLookAhead::has_read(std::size_t n) {
    std::lock_guard lock(mutex_);
    const AccountReads& reads = ring_[n % WINDOW];
    return reads.number == n && (!patients_ || !accounts_[n].patient || reads.patient_number == n);
}

void AccountLookAhead::behind(Reader& reader, std::size_t n) { reader.next = std::max(reader.next, n + JUMP); }

void AccountLookAhead::wake_if_room(Reader& reader) {
    if (!reader.waiting || asked_ < reader.wake_at) return;
    reader.waiting = false;
    changed_.notify_all();
}

std::size_t AccountLookAhead::first_record_in_use() {
    std::lock_guard lock(mutex_);
    return reading_from_;
}

// The next account for `reader`, from n on, once the ring has room for it; SIZE_MAX when it is to
// stop. Accounts the run has asked for are past; a slot is filled again only once the run has
// asked for the account after the one that had it before (it may still use that one). A reader
// that is that far ahead waits for BATCH accounts of room.
std::size_t AccountLookAhead::next_account(Reader& reader, std::size_t n) {
    const bool preparing = &reader == &transaction_reader_;
    std::unique_lock lock(mutex_);
    if (preparing) reading_from_ = SIZE_MAX;
    n = std::max({n, reader.next, asked_});
    if (n < accounts_.size() && n + 2 >= asked_ + WINDOW) {
        while (!stop_ && (n = std::max({n, reader.next, asked_})) + BATCH >= asked_ + WINDOW) {
            reader.waiting = true;
            reader.wake_at = n + BATCH + 1 - WINDOW;
            changed_.wait(lock);
        }
        reader.waiting = false;
    }
    if (stop_ || n >= accounts_.size()) return SIZE_MAX;
    if (preparing) reading_from_ = accounts_[n].first;
    return n;
}

// The thread's own input connection: a bill file that does not open leaves its reads to the
// run, which then reads every account for itself.
void AccountLookAhead::read_transactions_and_bill() {
    IndexedFile bill = bill_file(dir_);
    if (bill_ && !bill.open_for_another_thread().ok()) return;
    std::string header;
    for (std::size_t n = 0; (n = next_account(transaction_reader_, n)) != SIZE_MAX;) {
        const AccountToRead& account = accounts_[n];
        AccountReads& reads = ring_[n % WINDOW];
        reads.chart = account.chart;
        if (bill_) {
            reads.header = bill.read(account_header_key(account.chart), header);
            reads.trailer = account.chart == "000000"
                                ? status::not_found
                                : bill.read(account_trailer_key(account.chart), reads.trailer_record);
        }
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

// Looks up the account holders whose patient dates are wanted.
void AccountLookAhead::read_patients() {
    IndexedFile charts = chart_index(dir_);
    RelativeFile patients = patient_file(dir_);
    if (!charts.open_for_another_thread().ok() || !patients.open_for_another_thread().ok()) return;
    for (std::size_t n = 0; (n = next_account(patient_reader_, n)) != SIZE_MAX; ++n) {
        if (!accounts_[n].patient) continue;
        AccountReads& reads = ring_[n % WINDOW];
        reads.patient = look_up_chart(charts, patients, accounts_[n].chart);
        std::lock_guard lock(mutex_);
        reads.patient_number = n;
    }
}

}  // namespace krv::posting
