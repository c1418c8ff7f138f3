#pragma once
// What the posting run reads of each account before it changes it (the bill file's header and
// trailer, the account holder's chart index entry and patient record), read ahead by other
// threads: one for the bill file and the transactions, one for the patient files. Only while
// the run changes those files on private copies: the files themselves stay as they were until
// the commit, so the threads read there what the run would read in its copies, but for what the
// run has changed itself (a patient record it rewrote), which it reads again. Every change, and
// so every counted file operation, stays on the run's own thread.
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
    Status header;                   // of reading the account header ("23" when absent)
    Status trailer;                  // of reading the account trailer
    std::string trailer_record;      // when trailer is "00"
    bool patient_looked_up = false;  // patient holds the look-up (set when the run asks for the account)
    PatientLookup patient;
    std::vector<PreparedTransaction> transactions;  // of positions first to end - 1
    std::size_t patient_number = SIZE_MAX;          // the account whose look-up patient holds
};

class AccountLookAhead {
public:
    // Prepares the accounts' transactions and reads the bill file (bill) and the chart index
    // and patient file (patients) for them, at most WINDOW accounts ahead of the run.
    AccountLookAhead(const Dir& dir, const Transactions& transactions, FormatLine format,
                     std::vector<AccountToRead> accounts, bool bill, bool patients);
    ~AccountLookAhead();
    AccountLookAhead(const AccountLookAhead&) = delete;
    AccountLookAhead& operator=(const AccountLookAhead&) = delete;

    bool reads_bill() const { return bill_; }

    // The reads of account n (0-based); nullptr when its transactions and bill file reads are
    // not ready (yet), and the run reads for itself, as it looks up the patient when that is not
    // ready. Asking for account n gives up those before it.
    AccountReads* account(std::size_t n);
    // Whether account n's reads are all there: a run that asked for it now would find them.
    bool has_read(std::size_t n);
    const AccountToRead& to_read(std::size_t n) const { return accounts_[n]; }
    std::size_t accounts() const { return accounts_.size(); }
    // The first transaction a thread may be reading: the memory of those before it may go.
    std::size_t first_record_in_use();

private:
    static constexpr std::size_t WINDOW = 256;  // accounts read ahead at most
    static constexpr std::size_t BATCH = 64;    // room a thread waits for once it is that far ahead
    static constexpr std::size_t JUMP = 16;     // how far ahead of the run a thread behind it goes on

    // One reading thread's place.
    struct Reader {
        std::size_t next = 0;  // it reads no account before this
        bool waiting = false;
        std::size_t wake_at = 0;  // while waiting: the accounts the run is to have asked for
        std::thread thread;
    };

    void start(Reader& reader, void (AccountLookAhead::*read)());
    std::size_t next_account(Reader& reader, std::size_t n);
    void behind(Reader& reader, std::size_t n);
    void wake_if_room(Reader& reader);
    void read_transactions_and_bill();
    void read_patients();

    const Dir dir_;
    const Transactions& transactions_;
    const FormatLine format_;
    const std::vector<AccountToRead> accounts_;
    const bool bill_, patients_;
    std::vector<AccountReads> ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t asked_ = 0;                // accounts the run has asked for (it works on the last)
    std::size_t reading_from_ = SIZE_MAX;  // the first transaction of the account being prepared
    bool stop_ = false;
    Reader transaction_reader_, patient_reader_;
};

}  // namespace krv::posting
