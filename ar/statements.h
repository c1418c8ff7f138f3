#pragma once
// Patient statements: what the statement programs (print statements, reprint, walk-out) share.
// An account's statement is read from the bill file (and, for a walk-out statement, from the
// transactions not yet posted), aged exactly as the aging report ages it, and printed on LPT1
// for the responsible party with the office's lines from STATIC.DAT.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ar/aging.h"
#include "data/files.h"
#include "data/system_data.h"
#include "runtime/failure.h"
#include "runtime/print_file.h"
#include "runtime/record_file.h"
#include "runtime/report.h"

namespace krv::statements {

// STATIC.DAT read whole. A file that is missing, short or unreadable is a failure: statements
// cannot be printed without the office's answers, and the file is never written back then.
FileFailure read_system(const Dir& dir, SystemData& system);

// The answers of STATIC.DAT that statements follow.
struct Options {
    bool preprinted_forms = false;  // SYS-PREPRINTED-STATEMENTS "Y": the office's lines stay blank
    bool zero_balance = false;      // SYS-ZERO-BALANCE "Y"
    bool counts = false;            // SYS-STATEMENT-COUNTS not a space
};
Options options_of(const SystemData& system);

// One transaction of a statement, as the bill file or the transaction file holds it.
struct Line {
    std::string date;     // YYMMDD
    std::string patient;  // the patient's chart
    char type = '1';      // "1" charge, "2" payment, "3" adjustment
    std::string number;   // procedure or check number
    std::int64_t amount = 0;
    bool insurance = false;  // TRAN-BILLED-INS neither space nor "0"
    bool unposted = false;   // from ARTRANS.DAT
};

// What the line does to the balance: a payment lowers it, a charge raises it, an adjustment
// carries its own sign.
std::int64_t balance_change(const Line& line);

struct Statement {
    std::string chart;
    bool on_file = false;                                                      // the bill file holds the account
    std::int64_t previous_balance = 0, over_30 = 0, over_60 = 0, over_90 = 0;  // the header
    std::vector<Line> lines;
};

// The aged parts and the balance of the statement, computed as the aging report does.
Aged aged(const Statement& statement);
// Whether a run over all accounts prints this one: every balance that is not zero, and with
// the zero-balance answer a zero balance reached this period (the account had business in it).
bool wanted(const Statement& statement, const Aged& aged, bool zero_balance);

// The accounts of the bill file in key order, one at a time. An account that is not header,
// transactions, trailer, or an amount that is not an amount, ends the reading with the
// damaged-record failure; a read error with the file error.
class BillReader {
public:
    explicit BillReader(IndexedFile& bills) : bills_(bills) {}
    // False at the end of the file or on a failure (then failure() says which).
    bool next(Statement& statement);
    const FileFailure& failure() const { return failure_; }

private:
    bool damaged(std::string_view key);
    IndexedFile& bills_;
    FileFailure failure_;
    bool ended_ = false;
};

// The account of one chart (on_file false when the bill file has none).
FileFailure read_account(IndexedFile& bills, std::string_view chart, Statement& statement);

// A record of the transaction layout (ARTRANS.DAT, ARHIST.DAT) as a line; false when its
// amount is not an amount or its type not a transaction type.
bool transaction_line(std::string_view record, Line& line);

// The transactions of ARTRANS.DAT for the account not yet posted, oldest first (the order of
// entry kept for one date), marked unposted. The placeholder is passed over.
FileFailure read_unposted(const Dir& dir, std::string_view chart, std::vector<Line>& lines);

// The names and descriptions statement lines are printed with: the patient file for the
// responsible party and the first name of the patient a line is for, the fee schedule for a
// charge's description. A patient or procedure not on file is no failure; a read error is.
class Lookups {
public:
    explicit Lookups(const Dir& dir);
    ~Lookups();
    FileFailure open();  // PATIENT.DAT, PATCHART.DAT, PROCEDUR.DAT
    FileFailure patient(std::string_view chart, std::string& record, bool& found);
    // The patient's first name; the chart itself for a patient not on file.
    FileFailure first_name(std::string_view chart, std::string& name);
    // The procedure's description for a charge ("(INS)" after it when billed to insurance),
    // "PAYMENT - THANK YOU", "INSURANCE PAYMENT" or "ADJUSTMENT".
    FileFailure description(const Line& line, std::string& text);

private:
    IndexedFile charts_, procedures_;
    RelativeFile patients_;
    std::map<std::string, std::string, std::less<>> first_names_, descriptions_;
};

// A patient's name as an address shows it: first name, middle initial, last name.
std::string mail_name(std::string_view patient_record);

// Prints statements, one after another, on one report: each starts on a new page and runs onto
// further pages with its heading repeated. Names and addresses come from the patient file,
// descriptions from the fee schedule; a failure to read them ends the printing.
class Printer {
public:
    Printer(const Dir& dir, PrintFile& printer, const SystemData& system, std::string today);

    FileFailure open();  // PATIENT.DAT, PATCHART.DAT, PROCEDUR.DAT
    FileFailure print(const Statement& statement, const Aged& aged);
    // The page of counts, after the statements of a run over all accounts.
    void print_counts(long printed, long skipped, std::int64_t billed);
    Status finish() { return report_.finish(); }

private:
    struct Names {
        std::string mail_name, address, city;  // the responsible party's lines
        bool found = false;
    };
    void heading(Report& r);
    void entry(std::string_view text);
    std::string transaction_line(const Line& line, std::string_view patient, std::string_view description) const;
    void print_footer(const Aged& aged, bool any_unposted);

    Report report_;
    std::vector<std::string> office_;  // the four office lines, blank on pre-printed forms
    std::string date_;                 // MM/DD/YY
    Lookups lookups_;
    // The statement being printed, for its heading.
    const Statement* current_ = nullptr;
    Names names_;
    int statement_page_ = 0;
    bool counts_page_ = false;
};

// What a run over all accounts printed.
struct RunCounts {
    long printed = 0, skipped = 0;
    std::int64_t billed = 0;  // the balances due of the statements printed
};

// The statements of every account of the bill file that a run prints (see wanted()), and the
// page of counts when the office asks for it. The bill file is read through once before the
// first line is printed, so that a damaged account prints nothing at all.
FileFailure print_all(const Dir& dir, PrintFile& printer, const SystemData& system, const std::string& today,
                      RunCounts& counts);
// One statement, whatever its balance.
FileFailure print_one(const Dir& dir, PrintFile& printer, const SystemData& system, const std::string& today,
                      const Statement& statement);

}  // namespace krv::statements
