#pragma once
// The command-line actions of korvenda besides running programs.
#include <filesystem>
#include <iosfwd>
#include <string>

namespace krv {

// korvenda init [DIR] [--password WORD]: every file in its starting state. Never overwrites an
// existing installation. Returns the exit status, messages on err.
int init_installation(const std::filesystem::path& dir, const std::string& password, std::ostream& err);
// korvenda demo [DIR]: a new installation filled with sample data.
int demo_installation(const std::filesystem::path& dir, std::ostream& err);
// korvenda dump FILE: the records of a data file, one a line (relative files: 5-digit number,
// a space, the record).
int dump_file(const std::filesystem::path& file, std::ostream& out, std::ostream& err);
// korvenda load FILE < lines: replaces the file's records, all or nothing.
int load_file(const std::filesystem::path& file, std::istream& in, std::ostream& err);

inline constexpr const char* DEFAULT_PASSWORD = "GRANITEX";

}  // namespace krv
