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
// The layout of FILE comes from its name (PATIENT.DAT, ARBILL.DAT, ...).
//
// korvenda dump FILE: the records of a data file, one a line, in the file's order (key order,
// record-number order, or as stored); relative files: the 5-digit record number, a space, the
// record. A line holds the record's bytes exactly (binary zeros and 0xFF bytes included), so a
// dump loads back byte for byte. A record holding a line-feed byte cannot be a line: the dump
// stops before it with an error naming the record, and exits 1 (it never prints part of one).
int dump_file(const std::filesystem::path& file, std::ostream& out, std::ostream& err);
// korvenda load FILE < lines: replaces the file's records with the lines (any order), all or
// nothing. Each line must be one record of the file's length (relative files: a record number
// 1..max in 5 digits, not repeated, and a space first); keys of an indexed file are unique.
// The first line that is not gets an error naming its number and what is wrong, exit 1, and
// the file is left as it was. An empty input leaves the file without records.
int load_file(const std::filesystem::path& file, std::istream& in, std::ostream& err);

inline constexpr const char* DEFAULT_PASSWORD = "GRANITEX";

}  // namespace krv
