#pragma once
// Whole records built from values and read back into values, one builder and one decoder per
// record kind, so that programs, tools, benchmarks and tests all write the same bytes.
//
// Builders take texts as they are stored (a chart as its six digits, a date as YYMMDD) and
// amounts in cents; a text left empty is stored as spaces unless a builder says otherwise.
// Every member has an initialiser, so that designated initialisers may name only some.
// Decoders hand back values; a signed amount whose bytes are not one gives std::nullopt, which
// the programs report as a damaged record.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "data/layouts.h"

namespace krv {

// File amounts have 8 digits (6 integer digits, 2 decimals). A sum kept in one loses its higher
// digits, sign kept: file_amount(123'456'789) == 23'456'789.
inline constexpr int FILE_AMOUNT_DIGITS = 8;
std::int64_t file_amount(std::int64_t value);

// ---- ARTRANS.DAT: a transaction ----

struct TransactionFields {
    std::string bill_chart{};     // TRAN-BILL-CHART: the account billed
    std::string date{};           // TRAN-DATE, YYMMDD
    char type = '1';              // TRAN-TYPE: '1' charge, '2' payment, '3' adjustment
    std::string patient_chart{};  // TRAN-PATIENT-CHART
    std::string number{};         // TRAN-NUMBER: procedure, check number or "00000"
    std::int64_t amount = 0;      // TRAN-AMOUNT, cents
    char billed_ins = '0';        // TRAN-BILLED-INS: 'Y' insurance company business, '0' direct
};
std::string transaction_record(const TransactionFields& t);

// A transaction record read back: its fields, the record itself (a view of the bytes decoded)
// and both charts as numbers.
struct Transaction : TransactionFields {
    std::string_view record;
    std::int64_t bill_chart_number = 0, patient_chart_number = 0;
};
// nullopt for a record that cannot be posted or printed: TRAN-BILL-CHART or TRAN-DATE not
// digits, TRAN-PATIENT-CHART not digits (a space counts as 0), TRAN-AMOUNT not a signed amount.
std::optional<Transaction> decode_transaction(std::string_view record);
// Whether decode_transaction would decode the record, without decoding it.
bool decodes_as_transaction(std::string_view record);

// ---- ARBILL.DAT and ARNEWMST.DAT: account header ----

struct AccountHeader {
    std::int64_t prev_balance = 0;  // BILL-PREV-BALANCE, brought forward
    std::int64_t over_30 = 0, over_60 = 0, over_90 = 0;
};
// A balance brought forward that is the sum of its aged parts, as a close leaves it.
AccountHeader aged_balance(std::int64_t over_30, std::int64_t over_60, std::int64_t over_90);
// Key chart + "000000000", the four amounts, 48-60 spaces.
std::string account_header_record(std::string_view chart, const AccountHeader& amounts = {});
// A header read from the file with new amounts: positions 1-56 as read but for the amounts,
// 57-60 spaces.
std::string rewritten_account_header(std::string_view header, const AccountHeader& amounts);

// Each amount of a header, nullopt where it is damaged.
struct DecodedAccountHeader {
    std::optional<std::int64_t> prev_balance, over_30, over_60, over_90;
    bool aged_parts_whole() const { return over_30 && over_60 && over_90; }
    // All four amounts, or nullopt when one of them is damaged.
    std::optional<AccountHeader> whole() const;
};
DecodedAccountHeader decode_account_header(std::string_view record);

// ---- ARBILL.DAT and ARNEWMST.DAT: transaction record ----

// The record that stores a transaction record of ARTRANS.DAT in its account: the key of
// account, date, type and sequence, then patient chart, number, amount and TRAN-BILLED-INS
// moved as they stand, 36-60 spaces.
std::string bill_transaction_record(std::string_view transaction, std::string_view sequence);
// Its fields, BILL-CHART-NO as the bill chart; nullopt when BILL-AMOUNT is damaged.
std::optional<TransactionFields> decode_bill_transaction(std::string_view record);

// ---- ARBILL.DAT and ARNEWMST.DAT: account trailer ----

struct AccountTrailer {
    std::int64_t balance = 0;  // BILL-BALANCE, the running balance
    std::int64_t min_due = 0;  // BILL-MIN-DUE
};
// Key chart + "999999999", balance, minimum due, the three unused amounts zero, 56-60 spaces.
std::string account_trailer_record(std::string_view chart, const AccountTrailer& amounts = {});

struct DecodedAccountTrailer {
    std::optional<std::int64_t> balance, min_due;
};
DecodedAccountTrailer decode_account_trailer(std::string_view record);

// ---- ARBILL.DAT and ARNEWMST.DAT: file trailer ----

// TRAN-BILLED-INS space or "0" is direct patient business; anything else insurance company
// business.
inline bool is_direct_business(char billed_ins) { return billed_ins == ' ' || billed_ins == '0'; }

// The posting totals since the last close, in the order of the file trailer's fields.
struct FileTotals {
    std::int64_t direct_charges = 0;   // BILL-TOT-CHARGES
    std::int64_t direct_payments = 0;  // BILL-TOT-PAYMENTS
    std::int64_t ins_charges = 0;      // BILL-TOT-INS-CHARGES
    std::int64_t ins_payments = 0;     // BILL-TOT-INS-PAYMENTS
    std::int64_t adjustments = 0;      // BILL-TOT-ADJUSTMENTS, net

    // Adds a posted transaction to the total of its type and business; a type other than
    // 1, 2 and 3 is in no total. Each total keeps the digits of a file amount.
    void add(char type, char billed_ins, std::int64_t amount);
    // Adds the totals of a run, each total keeping the digits of a file amount.
    void add(const FileTotals& more);
};
// Key "999999999999999", the five totals, 56-60 spaces.
std::string file_trailer_record(const FileTotals& totals = {});
// Stores the totals in a file trailer read from the file; positions 56-60 stay as they are.
void put_file_totals(std::string& trailer, const FileTotals& totals);
// nullopt when one of the totals is damaged.
std::optional<FileTotals> decode_file_trailer(std::string_view record);

// ---- PATIENT.DAT: a patient ----

// Every field of a patient record as its text.
struct PatientFields {
    std::string last_name{}, first_name{}, middle_initial{}, address{}, city_line{}, zip{};
    std::string age{}, sex{}, chart{}, birth_date{}, ssn{};
    std::string home_phone{}, work_phone{}, work_ext{}, referred_by{};
    std::string employer{}, employer_address{}, primary_company{}, primary_group{};
    std::string other_employer{}, other_employer_address{}, secondary_company{}, secondary_group{};
    std::string primary_insured{}, primary_relation{}, secondary_insured{}, secondary_relation{};
    std::string billing_chart{};
    std::array<std::string, 9> recall_dates{};  // pat_recall_date(1..9)
    std::string recall_code{}, inactive_code{}, recall_months{}, recall_days{};
    std::string last_charge_date{}, last_payment_date{};
};
// Every byte that no field names is a space.
std::string patient_record(const PatientFields& p);

// ---- PATCHART.DAT and PATNAME.DAT: index entries ----

std::string chart_index_entry(std::string_view chart, std::uint32_t record_number);
// key11 is the name key of codec.h (name_key), sequence its two digits.
std::string name_index_entry(std::string_view key11, std::string_view sequence, std::uint32_t record_number);

// ---- PROCEDUR.DAT: a procedure ----

struct ProcedureFields {
    std::string number{}, desc_1{}, desc_2{};
    std::int64_t fee = 0, funded_fee = 0;  // cents
};
std::string procedure_record(const ProcedureFields& p);

// ---- INSCO.DAT: the header and a company ----

// INS-LAST-NUMBER, 5-137 spaces.
std::string company_header_record(std::uint32_t last_number);

struct CompanyFields {
    std::string name{}, address_1{}, address_2{}, city{}, state{};
    std::string zip{}, zip_ext{}, area_code{}, exchange{}, line{};
};
// A new company record (new_company_record) with the fields given; a field left empty keeps
// what the new record holds there (spaces, or zeros in the digit fields).
std::string company_record(const CompanyFields& c);

}  // namespace krv
