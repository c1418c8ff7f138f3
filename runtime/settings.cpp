// The installation's settings file (see settings.h).
#include "runtime/settings.h"

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "runtime/utility.h"

namespace krv {

namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::string settings_file_problem(const std::filesystem::path& dir) {
    std::string bytes;
    const int error = read_own_file(dir / std::string(SETTINGS_FILE), bytes, SETTINGS_LIMIT);
    if (error == 0 || error == ENOENT) return "";
    std::filesystem::path where = std::filesystem::absolute(dir).lexically_normal();
    if (where.filename().empty()) where = where.parent_path();
    return std::string(SETTINGS_FILE) + " in " + where.string() + " " + own_file_problem(error) +
           "; the settings are read only from a regular file of at most " + std::to_string(SETTINGS_LIMIT) + " bytes";
}

std::optional<std::string> read_setting(const std::filesystem::path& dir, std::string_view name) {
    std::string bytes;
    if (read_own_file(dir / std::string(SETTINGS_FILE), bytes, SETTINGS_LIMIT) != 0) return std::nullopt;
    std::istringstream in(bytes);
    std::optional<std::string> value;
    for (std::string line; std::getline(in, line);) {
        std::string_view text = trimmed(line);
        const std::size_t equals = text.find('=');
        if (text.empty() || text.front() == '#' || equals == std::string_view::npos) continue;
        if (trimmed(text.substr(0, equals)) == name) value = std::string(trimmed(text.substr(equals + 1)));
    }
    return value;  // the last one given counts
}

std::string print_queue_setting(const std::filesystem::path& dir) {
    if (const char* queue = std::getenv(PRINT_QUEUE_VARIABLE)) return queue;
    return read_setting(dir, "print-queue").value_or("");
}

}  // namespace krv
