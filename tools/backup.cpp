// korvenda backup FILE and korvenda restore FILE DIR.
//
// The archive is a POSIX (ustar) tar file, so that any tar can list and unpack it by hand,
// compressed with gzip, xz or zstd when its name ends .tar.gz, .tar.xz or .tar.zst
// (tools/archive.h). Its first member is MANIFEST, lines of text:
//
//   KORVENDA BACKUP 1
//   file NAME SIZE RECORDS SHA256
//   ...
//   end COUNT
//
// one "file" line per later member, in the archive's order: its size in bytes, its number of
// records ("-" for a file that holds no records: the settings, LPT1) and the SHA-256 of its
// bytes in hex. The database files are copied through SQLite's online backup, which gives a
// consistent copy of each; the backup has the files alone (runtime/installation.h) for its whole
// run, waiting first for the programs of the suite that run there, so no change of a program is
// ever half in it. The archive is written under a temporary name and renamed into place when
// complete.
//
// A restore makes a new installation: it unpacks into a temporary directory beside DIR, checks
// every member, size, checksum and record count against the manifest, and only then renames
// the directory to DIR. Member names are plain file names of the suite (no directories), so an
// archive cannot write anywhere else.
#include <fcntl.h>
#include <nettle/sha2.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <optional>
#include <sstream>
#include <streambuf>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ar/posting.h"
#include "data/any_file.h"
#include "data/files.h"
#include "runtime/installation.h"
#include "runtime/log.h"
#include "runtime/record_engine.h"
#include "runtime/settings.h"
#include "runtime/utility.h"
#include "tools/archive.h"
#include "tools/commands.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MANIFEST = "MANIFEST";
constexpr std::string_view FORMAT_LINE = "KORVENDA BACKUP 1";
// 1 MiB. A restore collects the whole manifest in memory, so its size is checked against this
// before any of it is read.
constexpr std::uint64_t MANIFEST_LIMIT = 1 << 20;

// A directory as the messages show it: absolute, without "." parts or a trailing "/".
std::string shown(const fs::path& dir) {
    fs::path p = fs::absolute(dir).lexically_normal();
    // A trailing slash survives lexically_normal and leaves an empty last part: "/data/office/"
    // becomes "/data/office" here.
    if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
    return p.string();
}

// SHA-256 through nettle, the cryptographic library that libarchive itself is built on.
class Sha256 {
public:
    Sha256() { sha256_init(&context_); }
    void add(std::string_view data) {
        sha256_update(&context_, data.size(), reinterpret_cast<const std::uint8_t*>(data.data()));
    }
    std::string hex() {
        std::uint8_t digest[SHA256_DIGEST_SIZE];
        sha256_digest(&context_, sizeof digest, digest);
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (std::uint8_t byte : digest) out += {digits[byte >> 4], digits[byte & 0xf]};
        return out;
    }

private:
    sha256_ctx context_;
};

// Writes to a file descriptor, remembering the first failure.
class Writer {
public:
    explicit Writer(int fd) : fd_(fd) {}
    bool write(std::string_view bytes) {
        while (ok_ && !bytes.empty()) {
            ssize_t n = ::write(fd_, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok_ = false;
                error_ = n < 0 ? errno : ENOSPC;
                break;
            }
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return ok_;
    }
    // Synced to the disk and closed: true when every byte is there.
    bool finish() {
        if (ok_ && ::fsync(fd_) != 0) ok_ = false, error_ = errno;
        if (::close(fd_) != 0 && ok_) ok_ = false, error_ = errno;
        fd_ = -1;
        return ok_;
    }
    ~Writer() {
        if (fd_ >= 0) ::close(fd_);
    }
    // Lets go of the descriptor without closing it (standard output).
    void release() { fd_ = -1; }
    int error() const { return error_; }

private:
    int fd_;
    bool ok_ = true;
    int error_ = 0;
};

// Hands a file's bytes to take in pieces.
bool read_in_pieces(const fs::path& path, const std::function<bool(std::string_view)>& take) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::vector<char> buffer(1 << 16);
    while (in) {
        // The last read usually comes up short and sets the fail state, yet gcount still tells how
        // many bytes arrived. They are handed on before the loop ends.
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 && !take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount()))))
            return false;
    }
    // Reaching the end of the file is the normal way out; only a real read error counts as
    // failure. An empty file succeeds without a call of take.
    return !in.bad();
}

// ---- the files of an installation ----

struct Entry {
    std::string name;
    const FileLayout* layout = nullptr;  // nullptr: a file without records
};

// What a backup holds, in its order: the data files, the bill file's backup from the last
// period close, the settings, and LPT1 when asked.
std::vector<Entry> installation_entries(bool with_printer) {
    std::vector<Entry> entries;
    // The entries keep pointers to the layouts, so the table behind data_file_layouts has to
    // outlive them.
    for (const FileLayout& layout : data_file_layouts()) entries.push_back({std::string(layout.name), &layout});
    // The same record layout as the bill file itself, so its records can be counted too.
    entries.push_back({"ARBILL.BAK", &file_layout(BILL_FILE)});
    entries.push_back({std::string(SETTINGS_FILE), nullptr});
    if (with_printer) {
        entries.push_back({"LPT1", nullptr});
        entries.push_back({"LPT1.REPORTS", nullptr});
    }
    return entries;
}

// The pointer leads into the list given, so it holds for as long as that list is there and
// unchanged.
const Entry* entry_named(const std::vector<Entry>& entries, std::string_view name) {
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

bool is_database(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[16] = {};
    // A SQLite database starts with these 15 letters and a NUL, which makes the 16 bytes compared.
    // A file too short to have them is no database and gets copied as it is.
    return in.read(magic, sizeof magic) && std::memcmp(magic, "SQLite format 3", 16) == 0;
}

// A consistent copy of a database through SQLite's online backup (which also rolls back the
// journal that a program stopped in the middle of a change left behind).
bool copy_database(const fs::path& from, const fs::path& to, std::string& why) {
    sqlite3* source = nullptr;
    sqlite3* target = nullptr;
    bool copied = false;
    if (sqlite3_open_v2(from.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
        sqlite3_open_v2(to.c_str(), &target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK) {
        sqlite3_busy_timeout(source, 10000);
        if (sqlite3_backup* backup = sqlite3_backup_init(target, "main", source, "main")) {
            int rc = sqlite3_backup_step(backup, -1);
            copied = rc == SQLITE_DONE;
            sqlite3_backup_finish(backup);
        }
        if (copied) copied = sqlite3_exec(target, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (!copied) {
        // A full disk or a file size limit has its own words, which SQLite's message hides.
        const int error = target ? sqlite3_system_errno(target) : 0;
        why = error ? std::strerror(error) : sqlite3_errmsg(target ? target : source);
    }
    sqlite3_close(source);
    sqlite3_close(target);
    return copied;
}

// The number of records of a data file through the file layer, which also checks that every
// record can be read.
std::optional<std::uint64_t> count_records(const fs::path& path, const FileLayout& layout, std::string& why) {
    AnyFile file(path, layout);
    Status s = file.open(OpenMode::input);
    if (!s.ok()) return why = "it cannot be opened (status " + std::string(s.text()) + ")", std::nullopt;
    std::uint64_t count = 0;
    std::string record;
    while ((s = file.read_next(record)).ok()) ++count;
    std::ignore = file.close();
    if (s != status::end_of_file)
        return why = "record " + std::to_string(count + 1) + " cannot be read (status " + std::string(s.text()) + ")",
               std::nullopt;
    return count;
}

constexpr std::string_view WORK_MARK = ".work-";  // in the name of a work directory, before mkdtemp's six

// A work directory that no backup or restore holds: a killed one's, with its copy of the
// office's data. One just made is held at once; the age keeps the moment before that safe.
bool abandoned_work_dir(const fs::directory_entry& entry) {
    const std::string name = entry.path().filename().string();
    const std::size_t mark = name.rfind(WORK_MARK);
    std::error_code ec;
    if (name.front() != '.' || mark == std::string::npos || mark + WORK_MARK.size() + 6 != name.size() ||
        !entry.is_directory(ec) || entry.is_symlink(ec))
        return false;
    if (fs::file_time_type::clock::now() - entry.last_write_time(ec) < std::chrono::minutes(1) || ec) return false;
    const int fd = ::open(entry.path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    ::close(fd);
    return free;
}

void remove_abandoned_work_dirs(const fs::path& dir) {
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec))
        if (abandoned_work_dir(entry)) fs::remove_all(entry.path(), ec);
}

// A temporary directory ".NAME.work-XXXXXX" beside NAME, removed with everything in it when it
// goes out of scope (unless kept). It is locked while in use, so that the next backup or
// restore beside it can tell one that a kill left behind and remove it.
class WorkDir {
public:
    explicit WorkDir(const fs::path& beside) {
        const fs::path parent = beside.parent_path().empty() ? fs::path(".") : beside.parent_path();
        remove_abandoned_work_dirs(parent);
        std::string pattern = parent / ("." + beside.filename().string() + std::string(WORK_MARK) + "XXXXXX");
        if (!::mkdtemp(pattern.data())) return;
        path_ = pattern;
        lock_ = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    }
    ~WorkDir() {
        std::error_code ec;
        if (!path_.empty() && !kept_) fs::remove_all(path_, ec);
        if (lock_ >= 0) ::close(lock_);
    }
    bool made() const { return !path_.empty(); }
    const fs::path& path() const { return path_; }
    void keep() { kept_ = true; }

private:
    fs::path path_;
    int lock_ = -1;
    bool kept_ = false;
};

int create_file(const fs::path& path) { return ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0660); }

// A rename is certain to outlast a power failure once the directory itself is synced. Failures are
// passed over, since the file is already in place by then.
void sync_directory(const fs::path& dir) {
    // A bare file name has an empty parent path, which means the current directory.
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct ManifestLine {
    std::string name;
    std::uint64_t size = 0;
    // Empty for a file without records, written as "-" in the manifest. Zero is a real count, of a
    // file that has none at the moment.
    std::optional<std::uint64_t> records;
    std::string sha256;
};

std::string manifest_text(const std::vector<ManifestLine>& lines) {
    std::ostringstream out;
    out << FORMAT_LINE << "\n";
    for (const ManifestLine& l : lines)
        out << "file " << l.name << " " << l.size << " " << (l.records ? std::to_string(*l.records) : "-") << " "
            << l.sha256 << "\n";
    // The count lets a restore notice file lines that have gone missing.
    out << "end " << lines.size() << "\n";
    return out.str();
}

// lines must be empty at the call, because the count on the end line is compared with all it
// holds. A result of false always comes with why set.
bool parse_manifest(const std::string& text, std::vector<ManifestLine>& lines, std::string& why) {
    std::istringstream in(text);
    std::string line;
    if (!std::getline(in, line) || line != FORMAT_LINE) return why = "its manifest is not one of a backup", false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string kind, records;
        ManifestLine l;
        words >> kind;
        if (kind == "end") {
            std::size_t count = 0;
            // The end line must agree with the number of file lines read. Nothing after it is
            // looked at.
            if (!(words >> count) || count != lines.size()) return why = "its manifest is damaged", false;
            return true;
        }
        // The name, size and count are single words, which is enough because the names in the
        // suite's list have no blanks. 64 is the length of a SHA-256 in hex.
        if (kind != "file" || !(words >> l.name >> l.size >> records >> l.sha256) || l.sha256.size() != 64)
            return why = "its manifest is damaged", false;
        if (records != "-") {
            // Checked before the conversion, as stoull would accept a sign or stop quietly at a
            // letter.
            if (records.find_first_not_of("0123456789") != std::string::npos || records.empty())
                return why = "its manifest is damaged", false;
            l.records = std::stoull(records);
        }
        lines.push_back(std::move(l));
    }
    // The lines ran out before an end line came, as in a manifest that lost its tail.
    return why = "its manifest is cut short", false;
}

// A posting run stopped after its commit has its mark in the bill file, naming the transaction
// file it posted; in a copy that file is another. The copy's mark is made to name the copy's
// own transaction file when it stands (or cleared when it no longer does), so that what is
// restored finishes the stopped run exactly once instead of posting everything again.
bool carry_posting_mark(const fs::path& copy, const fs::path* original, const char* command, std::ostream& err) {
    FileFailure f = posting::carry_mark_into_copy(copy, original);
    if (!f.failed()) return true;
    err << "korvenda " << command << ": cannot carry the mark of a stopped posting run in " << f.file << " (status "
        << f.status.text() << "); " << (original ? "no archive was written" : "nothing was restored") << "\n";
    return false;
}

// The settings and the printed reports are copied only as regular files, never through a
// symbolic link: a link planted by another member of the office group could copy any file the
// user may read into the archive. A link is named and left out; LPT1 that is a device or a
// pipe is no archive and is left out without a word.
bool suite_file_to_copy(const fs::path& source, std::string_view name, std::ostream& err) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(source, ec);
    if (ec || !fs::exists(st)) return false;
    if (fs::is_symlink(st)) {
        err << "korvenda backup: " << name << " is a symbolic link; it is left out of the archive\n";
        return false;
    }
    if (!fs::is_regular_file(st) && name == SETTINGS_FILE)
        err << "korvenda backup: " << name << " is not a regular file; it is left out of the archive\n";
    return fs::is_regular_file(st);
}

// A copy of one of the suite's own regular files, read through open_own_file: 0 or an errno.
int copy_own_file(const fs::path& from, const fs::path& to) {
    const int in = open_own_file(from, O_RDONLY);
    if (in < 0) return errno;
    const int out = create_file(to);
    if (out < 0) {
        const int error = errno;
        ::close(in);
        return error;
    }
    Writer copy(out);
    char buffer[1 << 16];
    ssize_t n = 0;
    while ((n = ::read(in, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0 && !copy.write(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
    const int read_error = n < 0 ? errno : 0;
    ::close(in);
    const bool whole = copy.finish();
    return read_error ? read_error : whole ? 0 : copy.error();
}

// A backup replaces a regular file only: never a device, a pipe or a directory, and never
// through a symbolic link.
bool replaceable_by_archive(const fs::path& archive, std::ostream& err) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(archive, ec);
    if (ec || !fs::exists(st) || fs::is_regular_file(st)) return true;
    err << "korvenda backup: " << archive.string() << " is "
        << (fs::is_symlink(st) ? "a symbolic link" : "not a regular file")
        << "; a backup replaces only a regular file (use \"-\" for standard output); no archive was written\n";
    return false;
}

// backup -: the complete archive to standard output (for a pipe to gzip or ssh); the message
// goes to the error stream, as standard output is the archive.
int write_to_standard_output(const fs::path& archive, std::size_t files, const fs::path& dir, std::ostream& err) {
    ::signal(SIGPIPE, SIG_IGN);  // a reader that went away is a failed write, not a silent end
    Writer out(STDOUT_FILENO);
    bool written = read_in_pieces(archive, [&](std::string_view piece) { return out.write(piece); });
    const int error = out.error();
    out.release();
    if (!written) {
        err << "korvenda backup: cannot write the archive to standard output: " << std::strerror(error ? error : EIO)
            << "\n";
        return 1;
    }
    err << "korvenda backup: " << files << " files of " << shown(dir) << " are on standard output\n";
    return 0;
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
    Sha256 h;
    h.add(bytes);
    return h.hex();
}

namespace {

// A data file copied record by record into a file of the same layout at `copy`, an indexed
// file with its marks: from a database into an embedded file (a backup), or back (a restore).
bool copy_records(const fs::path& source, const fs::path& copy, const FileLayout& layout, std::string& why) {
    AnyFile from(source, layout), to(copy, layout);
    Status s = from.open(OpenMode::input);
    if (s.ok()) s = to.open(OpenMode::output);
    std::string record;
    std::uint32_t number = 0;
    while (s.ok()) {
        Status read = from.read_next(record, &number);
        if (read.at_end()) break;
        s = read.ok() ? to.write(record, number) : read;
    }
    for (const auto& [name, value] : from.marks())
        if (s.ok()) s = to.set_mark(name, value);
    std::ignore = from.close();
    if (s.ok()) s = to.close();
    if (!s.ok()) {
        to.discard();
        why = "status " + s.text();
    }
    return s.ok();
}

// The settings of a database installation without the line that names the database: its
// archive restores into an embedded installation.
int copy_settings_without_database(const fs::path& source, const fs::path& copy) {
    std::string bytes;
    if (int e = read_own_file(source, bytes, SETTINGS_LIMIT)) return e;
    std::istringstream in(bytes);
    std::string kept;
    for (std::string line; std::getline(in, line);) {
        const std::size_t equals = line.find('=');
        std::string name = line.substr(0, equals);
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        if (equals == std::string::npos || name != DATABASE_SETTING) kept += line + "\n";
    }
    return write_work_file(copy, kept) ? 0 : errno;
}

int backup_to(const fs::path& dir, const fs::path& archive, bool with_printer, std::ostream& out, std::ostream& err,
              std::optional<std::chrono::seconds> wait) {
    std::error_code ec;
    const bool on_a_database = engine::database_of(dir).has_value();
    if (!on_a_database && !fs::exists(dir / std::string(SYSTEM_FILE), ec) &&
        !fs::exists(dir / std::string(PATIENT_FILE), ec)) {
        err << "korvenda backup: " << shown(dir)
            << " is not an installation of the suite (it has no STATIC.DAT and no PATIENT.DAT)\n";
        return 1;
    }
    InstallationShare share(dir, this_terminal());
    const CommandWait waited = wait_for_the_files(share, "backup", Use::alone, wait, err);
    if (waited == CommandWait::unavailable)
        err << "korvenda backup: cannot lock " << (dir / LOCK_FILE_NAME).string() << ": it "
            << own_file_problem(share.error()) << "\n";
    if (waited != CommandWait::taken) {
        err << "korvenda backup: no archive was written\n";
        return 1;
    }
    const bool to_standard_output = archive == "-";
    if (!to_standard_output && !replaceable_by_archive(archive, err)) return 1;
    WorkDir work(to_standard_output ? dir / "backup" : archive);
    if (!work.made()) {
        err << "korvenda backup: cannot write beside " << archive.string() << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    // Every file is first copied into the work directory (the databases through the online
    // backup), so that the manifest and the archive are made from one and the same copy.
    std::vector<const Entry*> copied;
    const std::vector<Entry> entries = installation_entries(with_printer);
    for (const Entry& entry : entries) {
        const fs::path source = dir / entry.name;
        if (!entry.layout && !suite_file_to_copy(source, entry.name, err)) continue;
        const fs::path copy = work.path() / entry.name;
        std::string why;
        if (on_a_database && entry.layout && engine::data_file_exists(source)) {
            if (!copy_records(source, copy, *entry.layout, why)) {
                err << "korvenda backup: cannot copy " << entry.name << ": " << why << "; no archive was written\n";
                return 1;
            }
            copied.push_back(&entry);
            continue;
        }
        if (!fs::is_regular_file(source, ec)) continue;
        if (on_a_database && entry.name == SETTINGS_FILE) {
            if (int e = copy_settings_without_database(source, copy)) {
                err << "korvenda backup: cannot copy " << entry.name << ": " << own_file_problem(e)
                    << "; no archive was written\n";
                return 1;
            }
        } else if (!entry.layout) {
            if (int e = copy_own_file(source, copy)) {
                err << "korvenda backup: cannot copy " << entry.name << ": " << own_file_problem(e)
                    << "; no archive was written\n";
                return 1;
            }
        } else if (is_database(source)) {
            if (!copy_database(source, copy, why)) {
                err << "korvenda backup: cannot copy " << entry.name << ": " << why << "; no archive was written\n";
                return 1;
            }
        } else if (!fs::copy_file(source, copy, ec)) {
            err << "korvenda backup: cannot copy " << entry.name << ": " << ec.message()
                << "; no archive was written\n";
            return 1;
        }
        copied.push_back(&entry);
    }
    if (!carry_posting_mark(work.path(), &dir, "backup", err)) return 1;
    std::vector<ManifestLine> lines;
    for (const Entry* entry : copied) {
        const fs::path copy = work.path() / entry->name;
        std::string why;
        ManifestLine line{entry->name, 0, std::nullopt, ""};
        if (entry->layout) {
            line.records = count_records(copy, *entry->layout, why);
            if (!line.records) {
                err << "korvenda backup: " << entry->name << " is damaged: " << why << "; no archive was written\n";
                return 1;
            }
        }
        Sha256 hash;
        if (!read_in_pieces(copy,
                            [&](std::string_view piece) { return hash.add(piece), line.size += piece.size(), true; })) {
            err << "korvenda backup: cannot read " << entry->name << "; no archive was written\n";
            return 1;
        }
        line.sha256 = hash.hex();
        lines.push_back(std::move(line));
    }

    const std::int64_t now = static_cast<std::int64_t>(::time(nullptr));
    const fs::path temporary = work.path() / "archive";
    const int fd = create_file(temporary);
    std::string why = fd < 0 ? std::strerror(errno) : "";
    bool written = fd >= 0;
    {
        ArchiveWriter tar;
        const std::string manifest = manifest_text(lines);
        written = written && tar.open(fd, compression_for(archive), why) &&
                  tar.add(MANIFEST, manifest.size(), now, why) && tar.write(manifest, why);
        for (const ManifestLine& line : lines) {
            if (!written) break;
            written = tar.add(line.name, line.size, now, why) &&
                      read_in_pieces(work.path() / line.name,
                                     [&](std::string_view piece) { return tar.write(piece, why); });
            if (!written && why.empty()) why = "cannot read the copy of " + line.name;
        }
        written = written && tar.finish(why);
    }
    if (fd >= 0) {
        if (written && ::fsync(fd) != 0) written = false, why = std::strerror(errno);
        if (::close(fd) != 0 && written) written = false, why = std::strerror(errno);
    }
    if (written && to_standard_output) return write_to_standard_output(temporary, lines.size(), dir, err);
    if (!written || (fs::rename(temporary, archive, ec), ec)) {
        err << "korvenda backup: cannot write " << archive.string() << ": " << (ec ? ec.message() : why)
            << "; no archive was written\n";
        return 1;
    }
    sync_directory(archive.parent_path());
    out << "korvenda backup: " << lines.size() << " files of " << shown(dir) << " are in " << archive.string() << "\n";
    return 0;
}

// The restored files of the work directory moved into the database that its settings now name
// (which must hold no installation yet): each data file copied record by record, then the
// directory's copy removed. False, having said why and left no file of it in the database, when
// that fails.
bool move_into_database(const fs::path& work, const std::string& url, const std::vector<ManifestLine>& lines,
                        const std::vector<Entry>& known, std::ostream& err) {
    for (const FileLayout& layout : data_file_layouts())
        if (engine::postgres_file_exists(url, std::string(layout.name)).value_or(true)) {
            err << "korvenda restore: the database " << url << " already holds an installation (or cannot be"
                << " reached); a restore makes a new one; nothing was restored\n";
            return false;
        }
    const fs::path files = work / ".restored";
    std::error_code ec;
    fs::create_directory(files, ec);
    std::string settings;
    std::ignore = read_own_file(work / std::string(SETTINGS_FILE), settings, SETTINGS_LIMIT);
    if (!settings.empty() && settings.back() != '\n') settings += '\n';
    settings += std::string(DATABASE_SETTING) + " = " + url + "\n";
    if (ec || !write_work_file(work / ("." + std::string(SETTINGS_FILE) + ".new"), settings) ||
        !rename_file(work / ("." + std::string(SETTINGS_FILE) + ".new"), work / std::string(SETTINGS_FILE))) {
        err << "korvenda restore: cannot write " << SETTINGS_FILE << " for the database; nothing was restored\n";
        return false;
    }
    std::vector<fs::path> copied;
    for (const ManifestLine& l : lines) {
        const Entry* entry = entry_named(known, l.name);
        if (!entry->layout) continue;
        std::string why;
        fs::rename(work / l.name, files / l.name, ec);
        if (ec || !copy_records(files / l.name, work / l.name, *entry->layout, why)) {
            err << "korvenda restore: cannot write " << l.name << " into the database: " << (ec ? ec.message() : why)
                << "; nothing was restored\n";
            for (const fs::path& made : copied) engine::remove_data_file(made);
            return false;
        }
        copied.push_back(work / l.name);
    }
    fs::remove_all(files, ec);
    return true;
}

int restore_into(const fs::path& archive, const fs::path& dir, std::ostream& out, std::ostream& err,
                 const std::optional<std::string>& database) {
    std::error_code ec;
    if (fs::exists(dir, ec) && !(fs::is_directory(dir, ec) && fs::is_empty(dir, ec))) {
        err << "korvenda restore: " << dir.string()
            << " already exists and is not empty; a restore makes a new installation\n";
        return 1;
    }
    const int fd = ::open(archive.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0) ::close(fd);
        err << "korvenda restore: cannot read " << archive.string() << "\n";
        return 1;
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    auto refuse = [&](const std::string& why) {
        err << "korvenda restore: " << archive.string() << " is damaged or no backup of the suite: " << why
            << "; nothing was restored\n";
        return 1;
    };
    fs::path target = dir;
    if (target.filename().empty()) target = target.parent_path();
    WorkDir work(target);
    if (!work.made()) {
        err << "korvenda restore: cannot write beside " << dir.string() << ": " << std::strerror(errno) << "\n";
        return 1;
    }
    ::chmod(work.path().c_str(), 0770);

    ArchiveReader reader;
    std::string name, why, manifest;
    std::uint64_t size = 0;
    if (!reader.open(fd, why)) return refuse(why);
    if (!reader.next(name, size, why)) return refuse(reader.ended() ? "it holds no manifest" : why);
    if (name != MANIFEST || size > MANIFEST_LIMIT) return refuse("its first member is not the manifest");
    if (!reader.content([&](std::string_view piece) { return manifest.append(piece), true; }, why)) return refuse(why);
    std::vector<ManifestLine> lines;
    if (!parse_manifest(manifest, lines, why)) return refuse(why);

    const std::vector<Entry> known = installation_entries(true);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const ManifestLine& l = lines[i];
        const Entry* entry = entry_named(known, l.name);
        if (!entry) return refuse(l.name + " is not a file of the suite");
        for (std::size_t j = 0; j < i; ++j)
            if (lines[j].name == l.name) return refuse(l.name + " is in it twice");
        if (entry->layout && !l.records) return refuse("its manifest gives no record count for " + l.name);
        if (!reader.next(name, size, why))
            return refuse(reader.ended() ? "it holds " + std::to_string(i) + " files where its manifest lists " +
                                               std::to_string(lines.size())
                                         : why);
        if (name != l.name) return refuse("member " + name + " is not the file its manifest lists there");
        if (size != l.size) return refuse(l.name + " does not match its checksum");
        const int out = create_file(work.path() / l.name);
        if (out < 0) {
            err << "korvenda restore: cannot write " << l.name << ": " << std::strerror(errno)
                << "; nothing was restored\n";
            return 1;
        }
        Writer file(out);
        Sha256 hash;
        bool whole = reader.content([&](std::string_view piece) { return hash.add(piece), file.write(piece); }, why);
        if (!file.finish()) {
            err << "korvenda restore: cannot write " << l.name << ": " << std::strerror(file.error())
                << "; nothing was restored\n";
            return 1;
        }
        if (!whole) return refuse(why);
        if (hash.hex() != l.sha256) return refuse(l.name + " does not match its checksum");
    }
    if (reader.next(name, size, why)) return refuse("it holds more files than its manifest lists");
    if (!reader.ended()) return refuse(why);

    for (const ManifestLine& l : lines) {
        const Entry* entry = entry_named(known, l.name);
        if (!entry->layout) continue;
        std::optional<std::uint64_t> records = count_records(work.path() / l.name, *entry->layout, why);
        if (!records) return refuse(l.name + ": " + why);
        if (*records != *l.records)
            return refuse(l.name + " holds " + std::to_string(*records) + " records where its manifest says " +
                          std::to_string(*l.records));
    }
    if (!carry_posting_mark(work.path(), nullptr, "restore", err)) return 1;
    if (database && !move_into_database(work.path(), *database, lines, known, err)) return 1;
    if (fs::exists(target, ec)) fs::remove(target, ec);  // the empty directory it replaces
    fs::rename(work.path(), target, ec);
    if (ec) {
        err << "korvenda restore: cannot make " << dir.string() << ": " << ec.message() << "; nothing was restored\n";
        return 1;
    }
    work.keep();
    sync_directory(target.parent_path());
    out << "korvenda restore: " << lines.size() << " files checked against the manifest are in " << shown(target)
        << "\n";
    return 0;
}

// Passes what is written on to another stream and keeps a copy.
class CopyingBuffer : public std::streambuf {
public:
    explicit CopyingBuffer(std::ostream& to) : to_(to) {}
    const std::string& copy() const { return copy_; }

protected:
    int overflow(int c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        copy_ += static_cast<char>(c);
        to_.put(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        copy_.append(s, static_cast<std::size_t>(n));
        to_.write(s, n);
        return n;
    }
    int sync() override { return to_.flush() ? 0 : -1; }

private:
    std::ostream& to_;
    std::string copy_;
};

// Runs a backup or a restore and puts what it said into the system log: that it waited, that
// it is done, or why it failed.
int logged(const fs::path& installation, std::string_view command, std::ostream& out, std::ostream& err,
           const std::function<int(std::ostream&, std::ostream&)>& run) {
    CopyingBuffer out_copy(out), err_copy(err);
    std::ostream logged_out(&out_copy), logged_err(&err_copy);
    const int code = run(logged_out, logged_err);
    const std::string prefix = "korvenda " + std::string(command) + ": ";
    auto log_lines = [&](const std::string& text, LogLevel level) {
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            log_event(installation, command, level, line.starts_with(prefix) ? line.substr(prefix.size()) : line);
    };
    log_lines(err_copy.copy(), code == 0 ? LogLevel::info : LogLevel::error);
    log_lines(out_copy.copy(), LogLevel::info);
    return code;
}

}  // namespace

int backup_installation(const fs::path& dir, const fs::path& archive, bool with_printer, std::ostream& out,
                        std::ostream& err, std::optional<std::chrono::seconds> wait) {
    return logged(dir, "backup", out, err,
                  [&](std::ostream& o, std::ostream& e) { return backup_to(dir, archive, with_printer, o, e, wait); });
}

int restore_installation(const fs::path& archive, const fs::path& dir, std::ostream& out, std::ostream& err,
                         const std::optional<std::string>& database) {
    return logged(dir, "restore", out, err,
                  [&](std::ostream& o, std::ostream& e) { return restore_into(archive, dir, o, e, database); });
}

}  // namespace krv
