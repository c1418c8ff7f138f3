#include "ar/account_look_ahead.h"

#include <system_error>
#include <utility>

#include "data/layouts.h"

namespace krv::posting {

AccountLookAhead::AccountLookAhead(const Dir& dir, std::vector<AccountToRead> accounts, bool bill, bool patients)
    : dir_(dir), accounts_(std::move(accounts)), bill_(bill), patients_(patients), ring_(WINDOW) {
    try {
        thread_ = std::thread([this] { read_all(); });
    } catch (const std::system_error&) {
        finished_ = true;  // no thread: the run reads for itself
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

AccountReads* AccountLookAhead::account(std::size_t n) {
    std::unique_lock lock(mutex_);
    if (n > consumed_) {
        consumed_ = n;
        changed_.notify_all();
    }
    changed_.wait(lock, [&] { return ready_ > n || finished_; });
    return ready_ > n && n < accounts_.size() ? &ring_[n % WINDOW] : nullptr;
}

// The thread's own input connections: a file that does not open leaves the reading to the run.
void AccountLookAhead::read_all() {
    IndexedFile bill = bill_file(dir_);
    IndexedFile charts = chart_index(dir_);
    RelativeFile patients = patient_file(dir_);
    bool opened = (!bill_ || bill.open_for_another_thread().ok()) &&
                  (!patients_ || (charts.open_for_another_thread().ok() && patients.open_for_another_thread().ok()));
    std::string header;
    for (std::size_t n = 0; opened && n < accounts_.size(); ++n) {
        {
            std::unique_lock lock(mutex_);
            changed_.wait(lock, [&] { return stop_ || n < consumed_ + WINDOW; });
            if (stop_) break;
        }
        const AccountToRead& account = accounts_[n];
        AccountReads& reads = ring_[n % WINDOW];
        reads.chart = account.chart;
        if (bill_) {
            reads.header = bill.read(account_header_key(account.chart), header);
            reads.trailer = account.chart == "000000" ? status::not_found
                                                      : bill.read(account_trailer_key(account.chart), reads.trailer_record);
        }
        reads.patient_looked_up = patients_ && account.patient;
        if (reads.patient_looked_up) reads.patient = look_up_chart(charts, patients, account.chart);
        {
            std::lock_guard lock(mutex_);
            ready_ = n + 1;
        }
        changed_.notify_all();
    }
    {
        std::lock_guard lock(mutex_);
        finished_ = true;
    }
    changed_.notify_all();
}

}  // namespace krv::posting
