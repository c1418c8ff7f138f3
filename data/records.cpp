/*
 * Turns values into the fixed-length records of the patient, transaction, bill, index, procedure
 * and insurance files, and turns transaction and bill records back into values. A builder starts
 * from a blank or new record and puts each field at its place, so bytes that no field covers keep
 * what that record began with. Decoders check the amounts before handing out values, and report
 * damage as an empty optional. Tables pairing a field with a struct member drive the header
 * amounts, the file totals and the long text records. Transactions use two tables of places, one
 * for each file they are stored in, so that the same code can read both.
 */
#include "data/records.h"

#include <utility>

#include "data/codec.h"

namespace krv {
namespace {

// What a header rewrite keeps of the header read: the key, the amounts and 48-56.
constexpr Field HEADER_KEPT{1, 56};
// BILL-BALANCE, BILL-MIN-DUE and the three amounts no program of the suite uses.
constexpr Field TRAILER_UNUSED_AMOUNTS{32, 24};
// The key of a name entry without its sequence: NAM-LAST and NAM-INITIAL.
constexpr Field NAM_KEY11{1, 11};

// Where the fields of a transaction stand in ARTRANS.DAT and in a transaction record of the bill
// file, which moves them there as they stand.
struct TransactionPlaces {
    // The two tables below fill these members by position, so a change of order here must be made
    // in both of them as well.
    Field bill_chart, date, type, patient_chart, number, amount, billed_ins;
};
constexpr TransactionPlaces IN_TRANSACTION_FILE{TRAN_BILL_CHART, TRAN_DATE,   TRAN_TYPE,      TRAN_PATIENT_CHART,
                                                TRAN_NUMBER,     TRAN_AMOUNT, TRAN_BILLED_INS};
constexpr TransactionPlaces IN_BILL_FILE{BILL_CHART_NO, BILL_DATE,   BILL_TYPE,      BILL_PATIENT_CHART,
                                         BILL_NUMBER,   BILL_AMOUNT, BILL_BILLED_INS};
// The list bill_transaction_record copies by. A place added to the struct but not to this list
// would stay blank in the bill file.
constexpr Field TransactionPlaces::*EVERY_PLACE[] = {&TransactionPlaces::bill_chart, &TransactionPlaces::date,
                                                     &TransactionPlaces::type,       &TransactionPlaces::patient_chart,
                                                     &TransactionPlaces::number,     &TransactionPlaces::amount,
                                                     &TransactionPlaces::billed_ins};

// The texts of a transaction from its places in a record, with its amount decoded already.
void read_transaction(std::string_view record, const TransactionPlaces& at, std::int64_t amount, TransactionFields& t) {
    // The texts are copied out of the record. The amount comes in already decoded, so the callers
    // can turn down a damaged record before any field is filled.
    t.bill_chart = get(record, at.bill_chart);
    t.date = get(record, at.date);
    t.type = get(record, at.type)[0];
    t.patient_chart = get(record, at.patient_chart);
    t.number = get(record, at.number);
    t.amount = amount;
    t.billed_ins = get(record, at.billed_ins)[0];
}

using HeaderAmount = std::pair<Field, std::int64_t AccountHeader::*>;
constexpr HeaderAmount HEADER_AMOUNTS[] = {{BILL_PREV_BALANCE, &AccountHeader::prev_balance},
                                           {BILL_OVER_30, &AccountHeader::over_30},
                                           {BILL_OVER_60, &AccountHeader::over_60},
                                           {BILL_OVER_90, &AccountHeader::over_90}};

using Total = std::pair<Field, std::int64_t FileTotals::*>;
// Writing, decoding and adding totals all walk this one table, so a total added here is covered by
// all three.
constexpr Total TOTALS[] = {{BILL_TOT_CHARGES, &FileTotals::direct_charges},
                            {BILL_TOT_PAYMENTS, &FileTotals::direct_payments},
                            {BILL_TOT_INS_CHARGES, &FileTotals::ins_charges},
                            {BILL_TOT_INS_PAYMENTS, &FileTotals::ins_payments},
                            {BILL_TOT_ADJUSTMENTS, &FileTotals::adjustments}};

// Overwrites just the four amount fields; the key and the other bytes of the record stay as the
// caller left them.
void put_header_amounts(std::string& record, const AccountHeader& amounts) {
    for (auto [field, member] : HEADER_AMOUNTS) put_signed(record, field, amounts.*member);
}

}  // namespace

std::int64_t file_amount(std::int64_t value) { return truncate_digits(value, FILE_AMOUNT_DIGITS); }

// ---- transaction ----

std::string transaction_record(const TransactionFields& t) {
    std::string r = blank_record(TRANSACTION_LENGTH);
    put(r, TRAN_BILL_CHART, t.bill_chart);
    put(r, TRAN_DATE, t.date);
    put(r, TRAN_TYPE, std::string_view(&t.type, 1));
    put(r, TRAN_PATIENT_CHART, t.patient_chart);
    put(r, TRAN_NUMBER, t.number);
    put_signed(r, TRAN_AMOUNT, t.amount);
    put(r, TRAN_BILLED_INS, std::string_view(&t.billed_ins, 1));
    return r;
}

// Makes the same four checks as decode_transaction. A check changed in one must be changed in the
// other, or the two will disagree about a record.
bool decodes_as_transaction(std::string_view record) {
    return unsigned_field(record, TRAN_BILL_CHART) && unsigned_field(record, TRAN_PATIENT_CHART, true) &&
           signed_field(record, TRAN_AMOUNT) && unsigned_field(record, TRAN_DATE);
}

std::optional<Transaction> decode_transaction(std::string_view record) {
    auto bill_chart = unsigned_field(record, TRAN_BILL_CHART);
    auto patient_chart = unsigned_field(record, TRAN_PATIENT_CHART, true);
    auto amount = signed_field(record, TRAN_AMOUNT);
    // The date is checked for digits and its number dropped: there is no calendar check here, so
    // 991399 would pass.
    if (!bill_chart || !patient_chart || !amount || !unsigned_field(record, TRAN_DATE)) return std::nullopt;
    Transaction t;
    read_transaction(record, IN_TRANSACTION_FILE, *amount, t);
    // A view, not a copy: it holds only as long as the caller's bytes stay in place and unchanged,
    // while the texts read above are the transaction's own.
    t.record = record;
    // The charts are kept both ways: the text as it stands in the record, the number for comparing
    // and computing. A patient chart of two spaces and 1234 keeps its spaces in the text and has
    // the number 1234.
    t.bill_chart_number = *bill_chart;
    t.patient_chart_number = *patient_chart;
    return t;
}

// ---- account header ----

AccountHeader aged_balance(std::int64_t over_30, std::int64_t over_60, std::int64_t over_90) {
    // The sum goes first because prev_balance is the first member. Parts of 3000, 2000 and 1000
    // cents give a balance of 6000. The sum is not cut to the digits of a file amount here.
    return {over_30 + over_60 + over_90, over_30, over_60, over_90};
}

std::string account_header_record(std::string_view chart, const AccountHeader& amounts) {
    std::string r = blank_record(BILL_LENGTH);
    put(r, BILL_KEY, account_header_key(chart));
    put_header_amounts(r, amounts);
    return r;
}

std::string rewritten_account_header(std::string_view header, const AccountHeader& amounts) {
    std::string r = blank_record(BILL_LENGTH);
    // The kept bytes include the old amounts, so they must go in before the new ones; the other
    // way round would bring the old amounts back. Positions 57-60 are not copied and stay blank.
    put(r, HEADER_KEPT, get(header, HEADER_KEPT));
    put_header_amounts(r, amounts);
    return r;
}

std::optional<AccountHeader> DecodedAccountHeader::whole() const {
    // The tests ask whether a value is present, not whether it differs from zero, so a header with
    // four zero amounts is whole.
    if (!prev_balance || !aged_parts_whole()) return std::nullopt;
    return AccountHeader{*prev_balance, *over_30, *over_60, *over_90};
}

DecodedAccountHeader decode_account_header(std::string_view record) {
    // The order must follow the members of DecodedAccountHeader. Each amount is decoded by itself,
    // so one damaged field leaves the other three usable.
    return {signed_field(record, BILL_PREV_BALANCE), signed_field(record, BILL_OVER_30),
            signed_field(record, BILL_OVER_60), signed_field(record, BILL_OVER_90)};
}

// ---- bill transaction ----

std::string bill_transaction_record(std::string_view transaction, std::string_view sequence) {
    std::string r = blank_record(BILL_LENGTH);
    // The bytes are moved without decoding, so a damaged amount arrives as it was and
    // decode_bill_transaction is what reports it.
    for (auto place : EVERY_PLACE) put(r, IN_BILL_FILE.*place, get(transaction, IN_TRANSACTION_FILE.*place));
    // ARTRANS.DAT has no sequence to copy; the caller supplies the one that completes the key.
    put(r, BILL_SEQ, sequence);
    return r;
}

std::optional<TransactionFields> decode_bill_transaction(std::string_view record) {
    // The amount is the one field checked here. Unlike decode_transaction, this does not test the
    // charts or the date for digits.
    auto amount = signed_field(record, BILL_AMOUNT);
    if (!amount) return std::nullopt;
    TransactionFields t;
    read_transaction(record, IN_BILL_FILE, *amount, t);
    return t;
}

// ---- account trailer ----

std::string account_trailer_record(std::string_view chart, const AccountTrailer& amounts) {
    std::string r = blank_record(BILL_LENGTH);
    put(r, BILL_KEY, account_trailer_key(chart));
    put_signed(r, BILL_BALANCE, amounts.balance);
    put_signed(r, BILL_MIN_DUE, amounts.min_due);
    // Fills positions 32-55, three amounts of 8 digits, with the character 0. A shorter text would
    // be padded with spaces, which would leave part of the amounts blank.
    put(r, TRAILER_UNUSED_AMOUNTS, std::string(TRAILER_UNUSED_AMOUNTS.length, '0'));
    return r;
}

DecodedAccountTrailer decode_account_trailer(std::string_view record) {
    return {signed_field(record, BILL_BALANCE), signed_field(record, BILL_MIN_DUE)};
}

// ---- file trailer ----

void FileTotals::add(char type, char billed_ins, std::int64_t amount) {
    // The business matters for types 1 and 2 only; adjustments share one total. Type 2 with 'Y'
    // and 5000 adds 5000 to ins_payments. The amount is added with the sign it has, payments
    // included.
    const bool direct = is_direct_business(billed_ins);
    std::int64_t* total = nullptr;
    switch (type) {
        case '1': total = direct ? &direct_charges : &ins_charges; break;
        case '2': total = direct ? &direct_payments : &ins_payments; break;
        case '3': total = &adjustments; break;
        // Leaves before total is used, since it is still null for an unknown type.
        default: return;
    }
    *total = file_amount(*total + amount);
}

void FileTotals::add(const FileTotals& more) {
    for (auto [field, member] : TOTALS) this->*member = file_amount(this->*member + more.*member);
}

std::string file_trailer_record(const FileTotals& totals) {
    std::string r = blank_record(BILL_LENGTH);
    put(r, BILL_KEY, FILE_TRAILER_KEY);
    put_file_totals(r, totals);
    return r;
}

void put_file_totals(std::string& trailer, const FileTotals& totals) {
    // Touches the five totals and nothing else, so it serves both a new blank trailer and one read
    // from the file.
    for (auto [field, member] : TOTALS) put_signed(trailer, field, totals.*member);
}

std::optional<FileTotals> decode_file_trailer(std::string_view record) {
    FileTotals totals;
    for (auto [field, member] : TOTALS) {
        auto value = signed_field(record, field);
        // One damaged total gives up the whole trailer, so a caller never gets a partly filled
        // set.
        if (!value) return std::nullopt;
        totals.*member = *value;
    }
    return totals;
}

// ---- patient ----

std::string patient_record(const PatientFields& p) {
    using Text = std::pair<Field, const std::string PatientFields::*>;
    static constexpr Text TEXTS[] = {
        {PAT_LAST_NAME, &PatientFields::last_name},
        {PAT_FIRST_NAME, &PatientFields::first_name},
        {PAT_MIDDLE_INITIAL, &PatientFields::middle_initial},
        {PAT_ADDRESS, &PatientFields::address},
        {PAT_CITY_LINE, &PatientFields::city_line},
        {PAT_ZIP, &PatientFields::zip},
        {PAT_AGE, &PatientFields::age},
        {PAT_SEX, &PatientFields::sex},
        {PAT_CHART, &PatientFields::chart},
        {PAT_BIRTH_DATE, &PatientFields::birth_date},
        {PAT_SSN, &PatientFields::ssn},
        {PAT_HOME_PHONE, &PatientFields::home_phone},
        {PAT_WORK_PHONE, &PatientFields::work_phone},
        {PAT_WORK_EXT, &PatientFields::work_ext},
        {PAT_REFERRED_BY, &PatientFields::referred_by},
        {PAT_EMPLOYER, &PatientFields::employer},
        {PAT_EMPLOYER_ADDRESS, &PatientFields::employer_address},
        {PAT_PRIMARY_COMPANY, &PatientFields::primary_company},
        {PAT_PRIMARY_GROUP, &PatientFields::primary_group},
        {PAT_OTHER_EMPLOYER, &PatientFields::other_employer},
        {PAT_OTHER_EMPLOYER_ADDRESS, &PatientFields::other_employer_address},
        {PAT_SECONDARY_COMPANY, &PatientFields::secondary_company},
        {PAT_SECONDARY_GROUP, &PatientFields::secondary_group},
        {PAT_PRIMARY_INSURED, &PatientFields::primary_insured},
        {PAT_PRIMARY_RELATION, &PatientFields::primary_relation},
        {PAT_SECONDARY_INSURED, &PatientFields::secondary_insured},
        {PAT_SECONDARY_RELATION, &PatientFields::secondary_relation},
        {PAT_BILLING_CHART, &PatientFields::billing_chart},
        {PAT_RECALL_CODE, &PatientFields::recall_code},
        {PAT_INACTIVE_CODE, &PatientFields::inactive_code},
        {PAT_RECALL_MONTHS, &PatientFields::recall_months},
        {PAT_RECALL_DAYS, &PatientFields::recall_days},
        {PAT_LAST_CHARGE_DATE, &PatientFields::last_charge_date},
        {PAT_LAST_PAYMENT_DATE, &PatientFields::last_payment_date},
    };
    std::string r = blank_record(PATIENT_LENGTH);
    // put pads a short text with spaces and cuts a long one, so no text can run into the field
    // after it.
    for (auto [field, member] : TEXTS) put(r, field, p.*member);
    // The recall dates are outside the table because their field is worked out from a number.
    // Fields count from 1 and the array from 0: field 1 takes recall_dates[0], field 9 takes
    // recall_dates[8].
    for (int n = 1; n <= 9; ++n) put(r, pat_recall_date(n), p.recall_dates[static_cast<std::size_t>(n - 1)]);
    return r;
}

// ---- index entries ----

std::string chart_index_entry(std::string_view chart, std::uint32_t record_number) {
    std::string r = blank_record(CHART_INDEX_LENGTH);
    put(r, CHT_CHART, chart);
    // Stored in the form that decode_record_number reads back when a look-up follows the pointer.
    put(r, CHT_RECORD, encode_record_number(record_number));
    return r;
}

std::string name_index_entry(std::string_view key11, std::string_view sequence, std::uint32_t record_number) {
    std::string r = blank_record(NAME_INDEX_LENGTH);
    // Written as one 11-character field, so a shorter key is filled with spaces and the sequence
    // after it keeps its place.
    put(r, NAM_KEY11, key11);
    put(r, NAM_SEQUENCE, sequence);
    put(r, NAM_RECORD, encode_record_number(record_number));
    return r;
}

// ---- procedure ----

std::string procedure_record(const ProcedureFields& p) {
    std::string r = blank_record(PROCEDURE_LENGTH);
    put(r, PROC_NUMBER, p.number);
    put(r, PROC_DESC_1, p.desc_1);
    put(r, PROC_DESC_2, p.desc_2);
    put_unsigned(r, PROC_FEE, p.fee);
    put_unsigned(r, PROC_FUNDED_FEE, p.funded_fee);
    return r;
}

// ---- insurance companies ----

std::string company_header_record(std::uint32_t last_number) {
    std::string r = blank_record(COMPANY_LENGTH);
    put_unsigned(r, INS_LAST_NUMBER, last_number);
    return r;
}

std::string company_record(const CompanyFields& c) {
    using Text = std::pair<Field, const std::string CompanyFields::*>;
    static constexpr Text TEXTS[] = {
        {INS_NAME, &CompanyFields::name},           {INS_ADDRESS_1, &CompanyFields::address_1},
        {INS_ADDRESS_2, &CompanyFields::address_2}, {INS_CITY, &CompanyFields::city},
        {INS_STATE, &CompanyFields::state},         {INS_ZIP, &CompanyFields::zip},
        {INS_ZIP_EXT, &CompanyFields::zip_ext},     {INS_AREA_CODE, &CompanyFields::area_code},
        {INS_EXCHANGE, &CompanyFields::exchange},   {INS_LINE, &CompanyFields::line},
    };
    // Does not start from blanks, because a new company record already holds zeros in its digit
    // fields. Empty texts are skipped below, since putting one would overwrite those zeros with
    // spaces.
    std::string r = new_company_record();
    for (auto [field, member] : TEXTS)
        if (!(c.*member).empty()) put(r, field, c.*member);
    return r;
}

}  // namespace krv
