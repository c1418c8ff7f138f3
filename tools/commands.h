#pragma once
// The command-line actions of korvenda besides running programs.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace krv {

// korvenda init [DIR] [--password]: every file in its starting state. Never overwrites an
// existing installation. Returns the exit status, messages on err.
// Messages name the command given as verb ("init", or "demo" when the demo makes its files).
int init_installation(const std::filesystem::path& dir, const std::string& password, std::ostream& err,
                      std::string_view verb = "init");
// 1 to 8 printable characters without spaces.
bool valid_password(const std::string& password);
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
// The input is read to its end; input that cannot be read (a directory, a closed descriptor)
// is an error and leaves the file as it was. A file name is taken without regard to case and
// written under the suite's own name. The bill file is not loaded while a posting run has not
// finished (its mark is set): the run that finishes it would post again.
int load_file(const std::filesystem::path& file, std::istream& in, std::ostream& err);
int load_file(const std::filesystem::path& file, int fd, std::ostream& err);
// Reads up to size bytes into buffer: the count, 0 at the end of the input, -1 on an error.
using InputReader = std::function<long(char* buffer, std::size_t size)>;
int load_file(const std::filesystem::path& file, const InputReader& read, std::ostream& err);

inline constexpr const char* DEFAULT_PASSWORD = "GRANITEX";

// Locked (flock) by every korvenda that works in the directory.
inline constexpr const char* LOCK_FILE_NAME = "KORVENDA.LCK";

// korvenda backup FILE [--with-lpt1] [--wait SECONDS]: the installation in dir, consistent, into
// one archive (see tools/backup.cpp for its format); waits for the programs of the suite running
// in dir, at most `wait` when given (then it fails, naming them), holding the way in meanwhile.
int backup_installation(const std::filesystem::path& dir, const std::filesystem::path& archive, bool with_printer,
                        std::ostream& out, std::ostream& err, std::optional<std::chrono::seconds> wait = std::nullopt);
// korvenda restore FILE DIR [--database URL]: a new installation DIR from an archive checked
// against its manifest, with its data files in that database when one is named (it must hold
// none yet); a damaged archive is refused and leaves nothing in DIR.
int restore_installation(const std::filesystem::path& archive, const std::filesystem::path& dir, std::ostream& out,
                         std::ostream& err, const std::optional<std::string>& database = std::nullopt);
// korvenda print N: the last N reports of dir's LPT1 to its print queue again, one job each.
int reprint_reports(const std::filesystem::path& dir, std::size_t count, std::ostream& out, std::ostream& err);
// A report count of the command line: 1 to 999999.
bool parse_report_count(const std::string& text, std::size_t& count);
// The last count reports of dir's LPT1 that can be told apart, oldest first (and their titles
// when asked); false with a message naming the command verb when there are fewer or LPT1
// cannot be read.
bool last_reports(const std::filesystem::path& dir, std::size_t count, std::vector<std::string>& reports,
                  const char* verb, std::ostream& err, std::vector<std::string>* titles = nullptr);

// korvenda pdf OUT.pdf [--last N]: dir's LPT1 (or its last N reports when last > 0) as a PDF.
int write_reports_pdf(const std::filesystem::path& dir, const std::filesystem::path& out, std::size_t last,
                      std::ostream& message, std::ostream& err);

// The SHA-256 of bytes, in lower-case hex.
std::string sha256_hex(std::string_view bytes);

}  // namespace krv
