// The installation's settings file (see settings.h).
#include "runtime/settings.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ostream>
#include <sstream>

#include "runtime/log.h"
#include "runtime/utility.h"

namespace krv {

namespace {

// Reads the settings file of a data directory, reports what is wrong in it and hands out checked
// values. A lookup parses the file afresh through setting_lines, so nothing is cached and an edit
// shows at the next call. read_setting gives the text as written; the functions for print queue
// and paper check it themselves and fall back when it does not fit. settings_warnings runs the
// same lines against the KNOWN table, so a new setting needs an entry there or it is reported as
// unknown.
std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

struct Line {
    int number;
    std::string name;
    // For a line without "=" this holds the whole trimmed text, which the warning quotes.
    std::string value;
};

// The settings of the file in their order: lines that are neither blank nor comments.
// A line without "=" has an empty name.
std::vector<Line> setting_lines(const std::filesystem::path& dir) {
    std::string bytes;
    // Any read failure gives no lines, so a missing file and a refused one look alike here;
    // settings_file_problem tells them apart.
    if (read_own_file(dir / std::string(SETTINGS_FILE), bytes, SETTINGS_LIMIT) != 0) return {};
    std::istringstream in(bytes);
    std::vector<Line> lines;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counted before blanks and comments are skipped, so that warnings give the line's real
        // place in the file.
        ++number;
        std::string_view text = trimmed(line);
        if (text.empty() || text.front() == '#') continue;
        // Only the first "=" splits the line: a database URL with further "=" signs in its
        // parameters stays whole.
        const std::size_t equals = text.find('=');
        if (equals == std::string_view::npos)
            lines.push_back({number, "", std::string(text)});
        else
            lines.push_back(
                {number, std::string(trimmed(text.substr(0, equals))), std::string(trimmed(text.substr(equals + 1)))});
    }
    return lines;
}

bool one_of(std::string_view value, std::initializer_list<std::string_view> allowed) {
    return std::find(allowed.begin(), allowed.end(), value) != allowed.end();
}

std::optional<int> seconds_value(std::string_view value) {
    // At most three characters, all digits, so std::stoi below can neither throw nor overflow:
    // "007" gives 7, while "-5" and "0600" are refused.
    if (value.empty() || value.size() > 3 || value.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    const int seconds = std::stoi(std::string(value));
    return seconds >= 1 && seconds <= 600 ? std::optional<int>(seconds) : std::nullopt;
}

// Every setting the suite knows, with what its value may be ("" when anything goes).
struct Known {
    std::string_view name;
    // Worded to follow "NAME is" in the warning of settings_warnings.
    std::string_view allowed;
    bool (*valid)(std::string_view value);
};
constexpr Known KNOWN[] = {
    {"print-queue", "", [](std::string_view) { return true; }},
    {"print-format", "text or raw",
     [](std::string_view v) {
         return one_of(v, {"text", "raw"});
     }},
    {"print-timeout", "a number of seconds from 1 to 600",
     [](std::string_view v) { return seconds_value(v).has_value(); }},
    {"database", "a connection URL (postgresql://...)",
     [](std::string_view v) { return v.starts_with("postgresql://") || v.starts_with("postgres://"); }},
    {"paper", "a4 or letter",
     [](std::string_view v) {
         return one_of(v, {"a4", "letter"});
     }},
};

}  // namespace

std::string settings_file_problem(const std::filesystem::path& dir) {
    std::string bytes;
    const int error = read_own_file(dir / std::string(SETTINGS_FILE), bytes, SETTINGS_LIMIT);
    if (error == 0 || error == ENOENT) return "";
    std::filesystem::path where = std::filesystem::absolute(dir).lexically_normal();
    // A directory given with a trailing slash has an empty last part after normalising:
    // "/srv/data/" becomes "/srv/data" for the message.
    if (where.filename().empty()) where = where.parent_path();
    return std::string(SETTINGS_FILE) + " in " + where.string() + " " + own_file_problem(error) +
           "; the settings are read only from a regular file of at most " + std::to_string(SETTINGS_LIMIT) + " bytes";
}

std::optional<std::string> read_setting(const std::filesystem::path& dir, std::string_view name) {
    std::optional<std::string> value;
    for (const Line& line : setting_lines(dir))
        if (line.name == name) value = line.value;
    return value;  // the last one given counts
}

std::vector<std::string> settings_warnings(const std::filesystem::path& dir) {
    std::vector<std::string> warnings;
    const std::string file(SETTINGS_FILE);
    for (const Line& line : setting_lines(dir)) {
        const std::string where = file + " line " + std::to_string(line.number) + ": ";
        // Names match exactly, case included. The end of the table must be ruled out before
        // known->valid is called.
        const auto known = std::find_if(std::begin(KNOWN), std::end(KNOWN),
                                        [&](const Known& k) { return k.name == line.name; });
        if (line.name.empty())
            warnings.push_back(where + "\"" + line.value + "\" is not \"name = value\"; it is ignored");
        else if (known == std::end(KNOWN))
            warnings.push_back(where + "\"" + line.name + "\" is no setting of the suite; it is ignored");
        else if (!known->valid(line.value))
            warnings.push_back(where + line.name + " is " + std::string(known->allowed) + ", not \"" + line.value +
                               "\"; it is ignored");
    }
    return warnings;
}

void warn_about_settings(const std::filesystem::path& dir, std::string_view program, std::ostream& err) {
    for (const std::string& warning : settings_warnings(dir)) {
        err << "korvenda: warning: " << warning << "\n";
        log_event(dir, program, LogLevel::warning, warning);
    }
}

std::string print_queue_setting(const std::filesystem::path& dir) {
    if (const char* queue = std::getenv(PRINT_QUEUE_VARIABLE)) return queue;
    return read_setting(dir, "print-queue").value_or("");
}

PrintQueue print_queue_settings(const std::filesystem::path& dir) {
    PrintQueue queue;
    queue.name = print_queue_setting(dir);
    // A missing setting compares unequal to "raw", so it leaves raw false just as "text" does.
    queue.raw = read_setting(dir, "print-format") == "raw";
    // Missing and unusable values both come out as nullopt and keep the default of PrintQueue:
    // "15" sets 15, "900" changes nothing.
    if (std::optional<int> seconds = seconds_value(read_setting(dir, "print-timeout").value_or("")))
        queue.timeout_seconds = *seconds;
    return queue;
}

std::string paper_setting(const std::filesystem::path& dir) {
    std::string paper = read_setting(dir, "paper").value_or("");
    // Checked again here because read_setting returns unchecked text; "A4" in capitals counts as
    // not set.
    return one_of(paper, {"a4", "letter"}) ? paper : "";
}

}  // namespace krv
