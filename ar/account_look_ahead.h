#pragma once
// What the posting run reads of each account before it changes it (the bill file's header and
// trailer, the account holder's chart index entry and patient record), read ahead by a second
// thread. Only while the run changes those files on private copies: the files themselves stay
// as they were until the commit, so the thread reads there what the run would read in its
// copies, but for what the run has changed itself (a patient record it rewrote), which it reads
// again. Every change, and so every counted file operation, stays on the run's own thread.
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ar/posting.h"
#include "data/files.h"
#include "data/patients.h"
#include "data/records.h"
#include "runtime/report.h"
#include "runtime/status.h"

namespace krv::posting {

// One account, in the order the run meets them: its transactions are the records at positions
// first to end - 1 of the transaction file laid out in posting order.
struct AccountToRead {
    std::string chart;
    bool patient = false;  // the account holder's patient dates are wanted
    std::size_t first = 0, end = 0;
};

// A transaction of the account decoded, and its line of the report made.
struct PreparedTransaction {
    std::optional<Transaction> transaction;  // nullopt for a placeholder
    std::array<char, REPORT_WIDTH> line;
};
using FormatLine = void (*)(const Transaction&, char* line);

struct AccountReads {
    std::size_t number = SIZE_MAX;  // the account these are the reads of
    std::string chart;
    Status header;               // of reading the account header ("23" when absent)
    Status trailer;              // of reading the account trailer
    std::string trailer_record;  // when trailer is "00"
    bool patient_looked_up = false;
    PatientLookup patient;
    std::vector<PreparedTransaction> transactions;  // of positions first to end - 1
};

class AccountLookAhead {
public:
    // Reads the bill file (bill) and the chart index and patient file (patients) for the
    // accounts, at most WINDOW accounts ahead of the run, and prepares their transactions.
    AccountLookAhead(const Dir& dir, const Transactions& transactions, FormatLine format,
                     std::vector<AccountToRead> accounts, bool bill, bool patients);
    ~AccountLookAhead();
    AccountLookAhead(const AccountLookAhead&) = delete;
    AccountLookAhead& operator=(const AccountLookAhead&) = delete;

    bool reads_bill() const { return bill_; }

    // The reads of account n (0-based); nullptr when the thread has not read them (yet), and
    // the run reads for itself. Asking for account n gives up those before it.
    AccountReads* account(std::size_t n);
    const AccountToRead& to_read(std::size_t n) const { return accounts_[n]; }
    std::size_t accounts() const { return accounts_.size(); }
    // The first transaction the thread may be reading: the memory of those before it may go.
    std::size_t first_record_in_use();

private:
    static constexpr std::size_t WINDOW = 256;  // accounts read ahead at most
    static constexpr std::size_t BATCH = 64;    // room the thread waits for once it is that far ahead
    static constexpr std::size_t JUMP = 16;     // how far ahead of the run a thread behind it goes on

    void read_all();

    const Dir dir_;
    const Transactions& transactions_;
    const FormatLine format_;
    const std::vector<AccountToRead> accounts_;
    const bool bill_, patients_;
    std::vector<AccountReads> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t asked_ = 0;  // accounts the run has asked for (it works on the last)
    std::size_t next_ = 0;   // the thread reads no account before this
    bool reader_waiting_ = false;
    std::size_t reading_from_ = SIZE_MAX;  // the first transaction of the account being read
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace krv::posting
