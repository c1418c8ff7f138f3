#pragma once
// The data files of an installation, each with its organisation, record length and key.
#include <filesystem>
#include <string_view>

#include "runtime/record_file.h"

namespace krv {

inline constexpr std::string_view PATIENT_FILE = "PATIENT.DAT";
inline constexpr std::string_view CHART_INDEX_FILE = "PATCHART.DAT";
inline constexpr std::string_view NAME_INDEX_FILE = "PATNAME.DAT";
inline constexpr std::string_view SYSTEM_FILE = "STATIC.DAT";
inline constexpr std::string_view TRANSACTION_FILE = "ARTRANS.DAT";
inline constexpr std::string_view BILL_FILE = "ARBILL.DAT";
inline constexpr std::string_view NEW_BILL_FILE = "ARNEWMST.DAT";
inline constexpr std::string_view HISTORY_FILE = "ARHIST.DAT";
inline constexpr std::string_view PROCEDURE_FILE = "PROCEDUR.DAT";
inline constexpr std::string_view COMPANY_FILE = "INSCO.DAT";
inline constexpr std::string_view SAVE_REPORT_FILE = "BILLINS.DAT";
inline constexpr std::string_view SAVE_PRINT_FILE = "FORMPRNT.DAT";

using Dir = std::filesystem::path;

RelativeFile patient_file(const Dir& dir);        // PATIENT.DAT
IndexedFile chart_index(const Dir& dir);          // PATCHART.DAT
IndexedFile name_index(const Dir& dir);           // PATNAME.DAT
SequentialFile system_file(const Dir& dir);       // STATIC.DAT
SequentialFile transaction_file(const Dir& dir);  // ARTRANS.DAT
SequentialFile history_file(const Dir& dir);      // ARHIST.DAT (transaction layout)
IndexedFile bill_file(const Dir& dir);            // ARBILL.DAT
IndexedFile new_bill_file(const Dir& dir);        // ARNEWMST.DAT
IndexedFile procedure_file(const Dir& dir);       // PROCEDUR.DAT
RelativeFile company_file(const Dir& dir);        // INSCO.DAT
SequentialFile save_report_file(const Dir& dir);  // BILLINS.DAT
SequentialFile save_print_file(const Dir& dir);   // FORMPRNT.DAT

}  // namespace krv
