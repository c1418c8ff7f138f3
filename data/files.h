#pragma once
// The data files of an installation, each with its organisation, record length and key.
// One table describes them all; the factories and the dump/load commands read it.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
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

enum class Organisation { sequential, indexed, relative };

// One data file: its name, organisation, record length, the key of an indexed file (1-based
// position and length) and the highest record number of a relative file.
struct FileLayout {
    std::string_view name;
    Organisation organisation;
    std::size_t record_length;
    std::size_t key_position = 0;
    std::size_t key_length = 0;
    std::uint32_t max_number = 0;

    // The key of a record of an indexed file.
    std::string_view key_of(std::string_view record) const { return record.substr(key_position - 1, key_length); }
};

// Every data file of an installation, in the order init creates them.
std::span<const FileLayout> data_file_layouts();
// The layout of a file by its name ("PATIENT.DAT"; letters compared regardless of case);
// nullptr when the name is not one of the data files.
const FileLayout* find_file_layout(std::string_view file_name);
// The layout of a name known to be in the table: the programs and tools name their files by the
// constants above. Any other name is a mistake in the code, not in the data, so it throws
// std::logic_error naming the file; it must never go on with another file's layout.
const FileLayout& file_layout(std::string_view file_name);

// Removes the work files (".NAME.new") that a run stopped dead left beside the data files of
// dir: a file opened for output is built under that name and renamed into place when whole,
// so one that is still there is the remains of an output that never finished. Only for a
// caller that holds the installation, so that no other run is writing one now.
void remove_stale_work_files(const Dir& dir);

// Files of a layout, at `path` (which need not carry the layout's name).
SequentialFile make_sequential_file(const std::filesystem::path& path, const FileLayout& layout);
IndexedFile make_indexed_file(const std::filesystem::path& path, const FileLayout& layout);
RelativeFile make_relative_file(const std::filesystem::path& path, const FileLayout& layout);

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
