#pragma once
// Record layouts of every data file: lengths and fields, 1-based positions.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "data/record.h"

namespace krv {

// ---- PATIENT.DAT (MASTER-DATA): relative, 537 bytes, records 1..99999 ----
inline constexpr std::size_t PATIENT_LENGTH = 537;
inline constexpr std::uint32_t PATIENT_MAX_NUMBER = 99999;
inline constexpr Field HDR_TITLE{1, 20};
inline constexpr Field HDR_HIGH_NUMBER{94, 5};
inline constexpr std::string_view HEADER_TITLE = "FILE HEADER RECORD  ";
// The header record: HEADER_TITLE, HDR-HIGH-NUMBER = high_number, every other byte a space.
std::string new_patient_header(std::uint32_t high_number);
inline bool is_patient_header(std::string_view record) {
    return record.size() >= HDR_TITLE.end() && get(record, HDR_TITLE) == HEADER_TITLE;
}
// A master record whose first two bytes are both 0xFF is not a patient.
inline bool is_non_patient_record(std::string_view record) {
    return record.size() >= 2 && static_cast<unsigned char>(record[0]) == 0xFF &&
           static_cast<unsigned char>(record[1]) == 0xFF;
}

inline constexpr Field PAT_LAST_NAME{1, 20};
inline constexpr Field PAT_FIRST_NAME{21, 12};
inline constexpr Field PAT_MIDDLE_INITIAL{33, 1};
inline constexpr Field PAT_ADDRESS{34, 30};
inline constexpr Field PAT_CITY_LINE{64, 30};
inline constexpr Field PAT_ZIP{94, 5};
inline constexpr Field PAT_AGE{103, 2};
inline constexpr Field PAT_SEX{105, 1};
inline constexpr Field PAT_CHART{106, 6};
inline constexpr Field PAT_BIRTH_DATE{113, 6};
inline constexpr Field PAT_SSN{119, 9};
inline constexpr Field PAT_HOME_PHONE{128, 10};
inline constexpr Field PAT_WORK_PHONE{138, 10};
inline constexpr Field PAT_WORK_EXT{148, 4};
inline constexpr Field PAT_REFERRED_BY{152, 12};
inline constexpr Field PAT_EMPLOYER{164, 22};
inline constexpr Field PAT_EMPLOYER_ADDRESS{213, 27};
inline constexpr Field PAT_PRIMARY_COMPANY{240, 3};
inline constexpr Field PAT_PRIMARY_GROUP{243, 12};
inline constexpr Field PAT_OTHER_EMPLOYER{255, 22};
inline constexpr Field PAT_OTHER_EMPLOYER_ADDRESS{304, 27};
inline constexpr Field PAT_SECONDARY_COMPANY{331, 3};
inline constexpr Field PAT_SECONDARY_GROUP{334, 12};
inline constexpr Field PAT_PRIMARY_INSURED{346, 6};
inline constexpr Field PAT_PRIMARY_RELATION{352, 10};
inline constexpr Field PAT_SECONDARY_INSURED{362, 6};
inline constexpr Field PAT_SECONDARY_RELATION{368, 10};
inline constexpr Field PAT_BILLING_CHART{378, 6};
inline constexpr Field PAT_RECALL_DATES{384, 54};
// The nine recall dates: "LAST OH", "NEXT OH", "EXTRACTION", "BRIDGE", "PARTIAL", "DENTURE",
// "ENDO. TMT.", "PERIO TMT.", "RECALL LTR" (n = 1..9).
constexpr Field pat_recall_date(int n) { return Field{384 + 6 * static_cast<std::size_t>(n - 1), 6}; }
inline constexpr Field PAT_RECALL_CODE{463, 5};
inline constexpr Field PAT_INACTIVE_CODE{468, 1};
inline constexpr Field PAT_RECALL_MONTHS{469, 2};
inline constexpr Field PAT_RECALL_DAYS{471, 2};
inline constexpr Field PAT_LAST_CHARGE_DATE{473, 6};
inline constexpr Field PAT_LAST_PAYMENT_DATE{479, 6};

// ---- PATCHART.DAT (MASTER-NUMBER): indexed, 11 bytes, key 1-6 ----
inline constexpr std::size_t CHART_INDEX_LENGTH = 11;
inline constexpr Field CHT_CHART{1, 6};
inline constexpr Field CHT_RECORD{7, 5};

// ---- PATNAME.DAT (MASTER-NAME): indexed, 18 bytes, key 1-13 ----
inline constexpr std::size_t NAME_INDEX_LENGTH = 18;
inline constexpr Field NAM_KEY{1, 13};
inline constexpr Field NAM_LAST{1, 10};
inline constexpr Field NAM_INITIAL{11, 1};
inline constexpr Field NAM_SEQUENCE{12, 2};
inline constexpr Field NAM_RECORD{14, 5};

// ---- STATIC.DAT (SYSTEM-DATA): sequential, three records of 120 bytes ----
inline constexpr std::size_t SYSTEM_LENGTH = 120;
// record 1
inline constexpr Field SYS_DENTIST_NAME{1, 40};
inline constexpr Field SYS_DENTIST_ADDRESS{41, 40};
inline constexpr Field SYS_DENTIST_CITY{81, 40};
// record 2
inline constexpr Field SYS_TAXPAYER_ID{1, 12};
inline constexpr Field SYS_LICENSE{13, 12};
inline constexpr Field SYS_PHONE{25, 10};
inline constexpr Field SYS_AR_PASSWD{35, 8};
inline constexpr Field SYS_PASSWD_2{43, 8};
inline constexpr Field SYS_PASSWD_3{51, 8};
inline constexpr Field SYS_DELETE_PASSWD{59, 8};
inline constexpr Field SYS_MASTER_PASSWD{67, 8};
inline constexpr Field SYS_PREPRINTED_CLAIMS{75, 1};
inline constexpr Field SYS_BILLING_INTERFACE{76, 1};
inline constexpr Field SYS_PREPRINTED_STATEMENTS{81, 1};
inline constexpr Field SYS_BILLING_HISTORY{82, 1};
inline constexpr Field SYS_PERIOD_STATE{83, 1};
inline constexpr Field SYS_STATEMENT_COUNTS{84, 1};
inline constexpr Field SYS_ZERO_BALANCE{85, 1};
// record 3
inline constexpr Field SYS_FIELD_NAMES{1, 90};
// The names of the nine recall date fields in a new installation.
inline constexpr std::string_view RECALL_FIELD_NAMES[9] = {
    "LAST OH", "NEXT OH", "EXTRACTION", "BRIDGE", "PARTIAL", "DENTURE", "ENDO. TMT.", "PERIO TMT.", "RECALL LTR"};
constexpr Field sys_field_name(int n) { return Field{1 + 10 * static_cast<std::size_t>(n - 1), 10}; }

// ---- ARTRANS.DAT (BILLING-TRANSACTIONS): sequential, 33 bytes ----
inline constexpr std::size_t TRANSACTION_LENGTH = 33;
inline constexpr Field TRAN_BILL_CHART{1, 6};
inline constexpr Field TRAN_DATE{7, 6};
inline constexpr Field TRAN_TYPE{13, 1};
inline constexpr Field TRAN_PATIENT_CHART{14, 6};
inline constexpr Field TRAN_NUMBER{20, 5};
inline constexpr Field TRAN_AMOUNT{25, 8};
inline constexpr Field TRAN_BILLED_INS{33, 1};
// The placeholder: positions 1-12 "0", 13-33 spaces.
std::string transaction_placeholder();

// ---- ARBILL.DAT (BILL-FILE) and ARNEWMST.DAT (NEW-BILL): indexed, 60 bytes, key 1-15 ----
inline constexpr std::size_t BILL_LENGTH = 60;
inline constexpr Field BILL_KEY{1, 15};
inline constexpr Field BILL_CHART_NO{1, 6};
inline constexpr Field BILL_DATE{7, 6};
inline constexpr Field BILL_TYPE{13, 1};
inline constexpr Field BILL_SEQ{14, 2};
// account header
inline constexpr Field BILL_PREV_BALANCE{16, 8};
inline constexpr Field BILL_OVER_30{24, 8};
inline constexpr Field BILL_OVER_60{32, 8};
inline constexpr Field BILL_OVER_90{40, 8};
// transaction record
inline constexpr Field BILL_PATIENT_CHART{16, 6};
inline constexpr Field BILL_NUMBER{22, 5};
inline constexpr Field BILL_AMOUNT{27, 8};
inline constexpr Field BILL_BILLED_INS{35, 1};
// account trailer
inline constexpr Field BILL_BALANCE{16, 8};
inline constexpr Field BILL_MIN_DUE{24, 8};
// file trailer
inline constexpr Field BILL_TOT_CHARGES{16, 8};
inline constexpr Field BILL_TOT_PAYMENTS{24, 8};
inline constexpr Field BILL_TOT_INS_CHARGES{32, 8};
inline constexpr Field BILL_TOT_INS_PAYMENTS{40, 8};
inline constexpr Field BILL_TOT_ADJUSTMENTS{48, 8};
inline constexpr std::string_view FILE_TRAILER_KEY = "999999999999999";
std::string account_header_key(std::string_view chart);   // chart + "000000000"
std::string account_trailer_key(std::string_view chart);  // chart + "999999999"
// The records of the bill file are built and read by data/records.h.

// ---- PROCEDUR.DAT (PROCEDURE-FILE): indexed, 65 bytes, key 1-5 ----
inline constexpr std::size_t PROCEDURE_LENGTH = 65;
inline constexpr Field PROC_NUMBER{1, 5};
inline constexpr Field PROC_DESC_1{6, 24};
inline constexpr Field PROC_DESC_2{30, 24};
inline constexpr Field PROC_FEE{54, 6};
inline constexpr Field PROC_FUNDED_FEE{60, 6};
// The keys "00000" and "99999" are kept by the file for itself: never a procedure.
inline bool is_reserved_procedure(std::string_view number) { return number == "00000" || number == "99999"; }

// ---- INSCO.DAT (INSURANCE-COMPANY-FILE): relative, 137 bytes, records 1..9999 ----
inline constexpr std::size_t COMPANY_LENGTH = 137;
inline constexpr std::uint32_t COMPANY_MAX_NUMBER = 9999;
inline constexpr Field INS_LAST_NUMBER{1, 4};
inline constexpr Field INS_NAME{1, 30};
inline constexpr Field INS_ADDRESS_1{31, 30};
inline constexpr Field INS_ADDRESS_2{61, 30};
inline constexpr Field INS_CITY{91, 20};
inline constexpr Field INS_STATE{111, 2};
inline constexpr Field INS_ZIP{113, 5};
inline constexpr Field INS_ZIP_EXT{118, 4};
inline constexpr Field INS_AREA_CODE{122, 3};
inline constexpr Field INS_EXCHANGE{125, 3};
inline constexpr Field INS_LINE{128, 4};
std::string new_company_record();  // 1-112 spaces, 113-131 "0", 132-137 spaces

// ---- BILLINS.DAT (SAVE-REPORT-FILE) and FORMPRNT.DAT (SAVE-PRINT-FILE): sequential, 80 ----
inline constexpr std::size_t CLAIM_WORK_LENGTH = 80;
std::string claim_work_header();  // "HEADER" and 74 spaces

}  // namespace krv
