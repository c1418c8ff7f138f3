// korvenda init: a new installation with every data file in its starting state.
#include <filesystem>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "data/any_file.h"
#include "data/layouts.h"
#include "data/records.h"
#include "data/system_data.h"
#include "runtime/record_engine.h"
#include "tools/commands.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

// A data file to create: the name file_layout looks up, and the records replace_file writes into
// it. An empty list is still passed to replace_file.
struct StartingFile {
    std::string_view name;
    std::vector<std::string> records;  // relative files: record n at index n - 1
};

// The order of this table is the order of writing, and so decides which files are taken back when
// a later one fails. The password enters only through the system records.
std::vector<StartingFile> starting_files(const std::string& password) {
    SystemData system = starting_system_data(password);
    return {
        {PATIENT_FILE, {new_patient_header(1)}},
        {CHART_INDEX_FILE, {}},
        {NAME_INDEX_FILE, {}},
        {SYSTEM_FILE, {system.records.begin(), system.records.end()}},
        {TRANSACTION_FILE, {transaction_placeholder()}},
        {BILL_FILE, {file_trailer_record()}},
        {PROCEDURE_FILE, {}},
        {COMPANY_FILE, {company_header_record(0)}},
        {SAVE_REPORT_FILE, {claim_work_header()}},
        {SAVE_PRINT_FILE, {claim_work_header()}},
    };
}

}  // namespace

bool valid_password(const std::string& password) {
    if (password.empty() || password.size() > 8) return false;
    // Bytes above 0x7F fail whether char is signed (negative, so <= ' ') or unsigned (above '~'),
    // so accented letters are refused.
    for (char c : password)
        if (c <= ' ' || c > '~') return false;
    return true;
}

namespace {

// The first data file already in dir (or in its database), or "".
std::string existing_data_file(const fs::path& dir) {
    for (const FileLayout& layout : data_file_layouts())
        if (engine::data_file_exists(dir / std::string(layout.name))) return std::string(layout.name);
    return {};
}

}  // namespace

// Returns 0 or 1, with the reason on err. Each check comes before the first write. A directory
// made here stays after a failure; make_installation removes the one it made itself.
int init_installation(const std::filesystem::path& dir, const std::string& password, std::ostream& err,
                      std::string_view verb) {
    const std::string who = "korvenda " + std::string(verb) + ": ";
    if (!valid_password(password)) {
        err << who << "the password must be 1 to 8 printable characters without spaces\n";
        return 1;
    }
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec || !fs::is_directory(dir)) {
        err << who << "cannot make the directory " << dir.string() << "\n";
        return 1;
    }
    // This must come before the writing: the clean-up below deletes by name, and would otherwise
    // take data files that were there before this run.
    if (std::string found = existing_data_file(dir); !found.empty()) {
        err << who << (dir / found).string() << " already exists; an existing installation is never overwritten\n";
        return 1;
    }
    std::vector<StartingFile> files = starting_files(password);
    for (std::size_t i = 0; i < files.size(); ++i) {
        Status status = replace_file(dir, file_layout(files[i].name), files[i].records);
        if (status.ok()) continue;
        err << who << "cannot write " << (dir / std::string(files[i].name)).string() << " (status " << status.text()
            << "); nothing was left behind\n";
        // A failure at i = 3 (SYSTEM_FILE) removes entries 0 to 2; entry 3 itself is left to
        // replace_file.
        for (std::size_t j = 0; j < i; ++j) engine::remove_data_file(dir / std::string(files[j].name));
        return 1;
    }
    return 0;
}

}  // namespace krv
