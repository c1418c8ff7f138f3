#pragma once
// The installation's settings: the file KORVENDA.CFG in the data directory, lines of
// "name = value" (a line starting with "#" is a comment, spaces around the name and the value
// are dropped). Settings that a program reads have an environment variable that takes their
// place when it is set. The file is read only as a regular file of at most SETTINGS_LIMIT
// bytes, never through a symbolic link: anything else is read as no settings at all, and the
// suite refuses to start on it (settings_file_problem).
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/print_queue.h"

namespace krv {

inline constexpr std::string_view SETTINGS_FILE = "KORVENDA.CFG";
inline constexpr std::size_t SETTINGS_LIMIT = 64 * 1024;

// What is wrong with dir's settings file, for a message ("KORVENDA.CFG in DIR is a symbolic
// link"); "" when it is a sound regular file or there is none.
std::string settings_file_problem(const std::filesystem::path& dir);

// The value of the setting `name` in dir's settings file; nullopt when it is not there (or
// there is no settings file).
std::optional<std::string> read_setting(const std::filesystem::path& dir, std::string_view name);

// What is wrong in dir's settings file, one message a line: a name that is no setting of the
// suite (a misspelt one would be ignored without a word) or a value that a setting cannot take.
std::vector<std::string> settings_warnings(const std::filesystem::path& dir);
// Each of them on err ("korvenda: warning: ...") and in the system log, naming the program.
void warn_about_settings(const std::filesystem::path& dir, std::string_view program, std::ostream& err);

// The print queue of the system's print service that reports also go to: the environment
// variable KORVENDA_PRINT_QUEUE when set (empty: none), else the setting "print-queue"; empty
// when the installation prints to LPT1 only.
inline constexpr const char* PRINT_QUEUE_VARIABLE = "KORVENDA_PRINT_QUEUE";
std::string print_queue_setting(const std::filesystem::path& dir);

// That queue with how its jobs go: "print-format = raw" sends the bytes as they are with CR LF
// line ends (a real line printer), "text" (the default) plain text; "print-timeout = SECONDS"
// (1 to 600, default 10) limits each call to the print service.
PrintQueue print_queue_settings(const std::filesystem::path& dir);

// "database = URL": the PostgreSQL database (a libpq connection URI, postgresql://...) that holds
// the installation's data files; without it they are SQLite files in the directory.
inline constexpr std::string_view DATABASE_SETTING = "database";

// "paper = a4" or "letter": the paper of the PDF; empty when not set (the system's then counts).
std::string paper_setting(const std::filesystem::path& dir);

}  // namespace krv
