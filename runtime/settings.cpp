// The installation's settings file (see settings.h).
#include "runtime/settings.h"

#include <cstdlib>
#include <fstream>

namespace krv {

namespace {

std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    // Blank text has to leave here, since substr() throws when it starts at npos. The carriage
    // return counts as blank, so files with CR LF line ends read the same.
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

std::optional<std::string> read_setting(const std::filesystem::path& dir, std::string_view name) {
    std::ifstream in(dir / std::string(SETTINGS_FILE));
    std::optional<std::string> value;
    for (std::string line; std::getline(in, line);) {
        std::string_view text = trimmed(line);
        // The first "=" divides the line, so "a=b=c" gives the name a and the value b=c. Names are
        // compared with case.
        const std::size_t equals = text.find('=');
        if (text.empty() || text.front() == '#' || equals == std::string_view::npos) continue;
        if (trimmed(text.substr(0, equals)) == name) value = std::string(trimmed(text.substr(equals + 1)));
    }
    return value;  // the last one given counts
}

std::string print_queue_setting(const std::filesystem::path& dir) {
    // The variable is tested for being set, not for having content. Otherwise the file is read
    // anew at each call.
    if (const char* queue = std::getenv(PRINT_QUEUE_VARIABLE)) return queue;
    return read_setting(dir, "print-queue").value_or("");
}

}  // namespace krv
