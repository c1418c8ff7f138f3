/*
 * Keeps one constant table of file layouts and builds file objects from it. A call such as
 * bill_file(dir) passes a name to a helper, which looks the layout up through file_layout, joins
 * directory and name, and gives the record length and the key or highest number to the
 * constructor. Callers with their own path and layout can use the make_ functions directly.
 */
#include "data/files.h"

#include <array>
#include <stdexcept>
#include <string>

#include "data/layouts.h"

namespace krv {

namespace fs = std::filesystem;
namespace {

using O = Organisation;

// Each row gives name, organisation, record length, key position, key length and highest number;
// the last three are 0 where the organisation has no use for them. Row order is what
// data_file_layouts hands out, and a new row also needs the array size raised.
constexpr std::array<FileLayout, 12> LAYOUTS{{
    {PATIENT_FILE, O::relative, PATIENT_LENGTH, 0, 0, PATIENT_MAX_NUMBER},
    {CHART_INDEX_FILE, O::indexed, CHART_INDEX_LENGTH, 1, 6, 0},
    {NAME_INDEX_FILE, O::indexed, NAME_INDEX_LENGTH, 1, 13, 0},
    {SYSTEM_FILE, O::sequential, SYSTEM_LENGTH, 0, 0, 0},
    {TRANSACTION_FILE, O::sequential, TRANSACTION_LENGTH, 0, 0, 0},
    {HISTORY_FILE, O::sequential, TRANSACTION_LENGTH, 0, 0, 0},
    {BILL_FILE, O::indexed, BILL_LENGTH, 1, 15, 0},
    {NEW_BILL_FILE, O::indexed, BILL_LENGTH, 1, 15, 0},
    {PROCEDURE_FILE, O::indexed, PROCEDURE_LENGTH, 1, 5, 0},
    {COMPANY_FILE, O::relative, COMPANY_LENGTH, 0, 0, COMPANY_MAX_NUMBER},
    {SAVE_REPORT_FILE, O::sequential, CLAIM_WORK_LENGTH, 0, 0, 0},
    {SAVE_PRINT_FILE, O::sequential, CLAIM_WORK_LENGTH, 0, 0, 0},
}};

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        // Folds only a to z by hand, so the result does not depend on the locale: "patient.dat"
        // matches "PATIENT.DAT".
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return true;
}

std::filesystem::path in_dir(const Dir& dir, std::string_view name) { return dir / std::string(name); }

}  // namespace

std::span<const FileLayout> data_file_layouts() { return LAYOUTS; }

// The pointer leads into the constant table, so it stays valid for the whole run and is not to be
// freed.
const FileLayout* find_file_layout(std::string_view file_name) {
    for (const FileLayout& layout : LAYOUTS)
        if (same_name(layout.name, file_name)) return &layout;
    return nullptr;
}

const FileLayout& file_layout(std::string_view file_name) {
    const FileLayout* layout = find_file_layout(file_name);
    if (!layout) throw std::logic_error("no data file is named \"" + std::string(file_name) + "\"");
    return *layout;
}

SequentialFile make_sequential_file(const std::filesystem::path& path, const FileLayout& layout) {
    return SequentialFile(path, layout.record_length);
}
IndexedFile make_indexed_file(const std::filesystem::path& path, const FileLayout& layout) {
    return IndexedFile(path, layout.record_length, layout.key_position, layout.key_length);
}
RelativeFile make_relative_file(const std::filesystem::path& path, const FileLayout& layout) {
    return RelativeFile(path, layout.record_length, layout.max_number);
}

namespace {
// The helper must suit the organisation in the table, which is not compared here: an indexed row
// has a highest number of 0, and a sequential one a key length of 0.
SequentialFile sequential(const Dir& dir, std::string_view name) {
    return make_sequential_file(in_dir(dir, name), file_layout(name));
}
IndexedFile indexed(const Dir& dir, std::string_view name) {
    return make_indexed_file(in_dir(dir, name), file_layout(name));
}
RelativeFile relative(const Dir& dir, std::string_view name) {
    return make_relative_file(in_dir(dir, name), file_layout(name));
}
}  // namespace

RelativeFile patient_file(const Dir& dir) { return relative(dir, PATIENT_FILE); }
IndexedFile chart_index(const Dir& dir) { return indexed(dir, CHART_INDEX_FILE); }
IndexedFile name_index(const Dir& dir) { return indexed(dir, NAME_INDEX_FILE); }
SequentialFile system_file(const Dir& dir) { return sequential(dir, SYSTEM_FILE); }
SequentialFile transaction_file(const Dir& dir) { return sequential(dir, TRANSACTION_FILE); }
SequentialFile history_file(const Dir& dir) { return sequential(dir, HISTORY_FILE); }
IndexedFile bill_file(const Dir& dir) { return indexed(dir, BILL_FILE); }
IndexedFile new_bill_file(const Dir& dir) { return indexed(dir, NEW_BILL_FILE); }
IndexedFile procedure_file(const Dir& dir) { return indexed(dir, PROCEDURE_FILE); }
RelativeFile company_file(const Dir& dir) { return relative(dir, COMPANY_FILE); }
SequentialFile save_report_file(const Dir& dir) { return sequential(dir, SAVE_REPORT_FILE); }
SequentialFile save_print_file(const Dir& dir) { return sequential(dir, SAVE_PRINT_FILE); }

void remove_stale_work_files(const Dir& dir) {
    // The error_code form of remove reports instead of throwing, so a file that cannot be removed
    // does not stop the loop; for PATIENT.DAT the name tried is ".PATIENT.DAT.new".
    std::error_code ec;
    for (const FileLayout& layout : data_file_layouts())
        fs::remove(dir / ("." + std::string(layout.name) + ".new"), ec);
}

}  // namespace krv
