// korvenda backup FILE and korvenda restore FILE DIR.
//
// The archive is a POSIX (ustar) tar file, so that any tar can list and unpack it by hand. Its
// first member is MANIFEST, lines of text:
//
//   KORVENDA BACKUP 1
//   file NAME SIZE RECORDS SHA256
//   ...
//   end COUNT
//
// one "file" line per later member, in the archive's order: its size in bytes, its number of
// records ("-" for a file that holds no records: the settings, LPT1) and the SHA-256 of its
// bytes in hex. The database files are copied through SQLite's online backup, which gives a
// consistent copy of each; the backup holds the directory's lock (KORVENDA.LCK) for its whole
// run, waiting first for a program of the suite that runs there, so no change of a program is
// ever half in it. The archive is written under a temporary name and renamed into place when
// complete.
//
// A restore makes a new installation: it unpacks into a temporary directory beside DIR, checks
// every tar header, size, checksum and record count against the manifest, and only then renames
// the directory to DIR. Member names are plain file names of the suite (no directories), so an
// archive cannot write anywhere else.
#include <fcntl.h>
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
#include <string>
#include <string_view>
#include <vector>

#include "ar/posting.h"
#include "data/any_file.h"
#include "data/files.h"
#include "runtime/settings.h"
#include "runtime/utility.h"
#include "tools/commands.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view MANIFEST = "MANIFEST";
constexpr std::string_view FORMAT_LINE = "KORVENDA BACKUP 1";
constexpr std::size_t BLOCK = 512;
constexpr std::uint64_t MANIFEST_LIMIT = 1 << 20;

// A directory as the messages show it: absolute, without "." parts or a trailing "/".
std::string shown(const fs::path& dir) {
    fs::path p = fs::absolute(dir).lexically_normal();
    if (p.filename().empty() && p.has_parent_path()) p = p.parent_path();
    return p.string();
}

// ---- SHA-256 ----

class Sha256 {
public:
    void add(std::string_view data) {
        for (unsigned char c : data) {
            block_[filled_++] = c;
            if (filled_ == 64) {
                compress();
                filled_ = 0;
            }
        }
        length_ += data.size();
    }

    std::string hex() {
        const std::uint64_t bits = length_ * 8;
        add(std::string_view("\x80", 1));
        while (filled_ != 56) add(std::string_view("\0", 1));
        for (int i = 7; i >= 0; --i) {
            char byte = static_cast<char>((bits >> (8 * i)) & 0xff);
            add(std::string_view(&byte, 1));
        }
        static const char* digits = "0123456789abcdef";
        std::string out;
        for (std::uint32_t word : state_)
            for (int i = 28; i >= 0; i -= 4) out += digits[(word >> i) & 0xf];
        return out;
    }

private:
    static std::uint32_t rotate(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

    void compress() {
        static constexpr std::uint32_t K[64] = {
            0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
            0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
            0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
            0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
            0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
            0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
            0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
            0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i)
            w[i] = static_cast<std::uint32_t>(block_[4 * i]) << 24 |
                   static_cast<std::uint32_t>(block_[4 * i + 1]) << 16 |
                   static_cast<std::uint32_t>(block_[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block_[4 * i + 3]);
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 = rotate(w[i - 15], 7) ^ rotate(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 = rotate(w[i - 2], 17) ^ rotate(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t t1 = h + (rotate(e, 6) ^ rotate(e, 11) ^ rotate(e, 25)) + ((e & f) ^ (~e & g)) + K[i] + w[i];
            std::uint32_t t2 = (rotate(a, 2) ^ rotate(a, 13) ^ rotate(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        const std::uint32_t add[8] = {a, b, c, d, e, f, g, h};
        for (int i = 0; i < 8; ++i) state_[i] += add[i];
    }

    std::uint32_t state_[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                               0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char block_[64] = {};
    std::size_t filled_ = 0;
    std::uint64_t length_ = 0;
};

// ---- tar (ustar) ----

void put_octal(char* field, std::size_t width, std::uint64_t value) {
    std::string digits(width - 1, '0');
    for (std::size_t i = width - 1; i-- > 0; value >>= 3) digits[i] = static_cast<char>('0' + (value & 7));
    std::memcpy(field, digits.data(), width - 1);
    field[width - 1] = '\0';
}

unsigned header_sum(const char* header) {
    unsigned sum = 0;
    for (std::size_t i = 0; i < BLOCK; ++i) sum += (i >= 148 && i < 156) ? ' ' : static_cast<unsigned char>(header[i]);
    return sum;
}

std::string tar_header(std::string_view name, std::uint64_t size, std::int64_t mtime) {
    std::string header(BLOCK, '\0');
    std::memcpy(header.data(), name.data(), name.size());
    put_octal(&header[100], 8, 0660);
    put_octal(&header[108], 8, 0);
    put_octal(&header[116], 8, 0);
    put_octal(&header[124], 12, size);
    put_octal(&header[136], 12, static_cast<std::uint64_t>(mtime));
    header[156] = '0';
    std::memcpy(&header[257], "ustar", 6);
    std::memcpy(&header[263], "00", 2);
    put_octal(&header[148], 7, header_sum(header.data()));
    header[155] = ' ';
    return header;
}

std::string padding(std::uint64_t size) { return std::string((BLOCK - size % BLOCK) % BLOCK, '\0'); }

std::optional<std::uint64_t> read_octal(std::string_view field) {
    std::uint64_t value = 0;
    bool any = false;
    for (char c : field) {
        if (c == '\0' || c == ' ') {
            if (any) break;
            continue;
        }
        if (c < '0' || c > '7') return std::nullopt;
        value = value * 8 + static_cast<std::uint64_t>(c - '0');
        any = true;
    }
    if (!any) return std::nullopt;
    return value;
}

// Reads an archive member by member, never more than a block and a buffer at a time.
class TarReader {
public:
    explicit TarReader(int fd) : fd_(fd) {}

    // The next member's header: true with name and size; false at the end marker (ended() then
    // true) or with why set on anything that is not a sound header.
    bool next(std::string& name, std::uint64_t& size, std::string& why) {
        char header[BLOCK];
        if (!read_exact(header, BLOCK)) return why = "the archive ends in the middle of a header", false;
        ++count_;
        if (std::string_view(header, BLOCK).find_first_not_of('\0') == std::string_view::npos) {
            char second[BLOCK];
            if (!read_exact(second, BLOCK) ||
                std::string_view(second, BLOCK).find_first_not_of('\0') != std::string_view::npos)
                return why = "the archive's end marker is damaged", false;
            ended_ = true;
            return false;
        }
        const std::string_view h(header, BLOCK);
        std::optional<std::uint64_t> sum = read_octal(h.substr(148, 8));
        if (!sum || *sum != header_sum(header))
            return why = "the tar header of member " + std::to_string(count_) + " is damaged", false;
        if (h.substr(257, 5) != "ustar" || (h[156] != '0' && h[156] != '\0'))
            return why = "member " + std::to_string(count_) + " is not a plain file", false;
        std::optional<std::uint64_t> length = read_octal(h.substr(124, 12));
        if (!length) return why = "the size of member " + std::to_string(count_) + " is damaged", false;
        const std::string_view name_field = h.substr(0, 100);
        name = std::string(name_field.substr(0, name_field.find('\0')));
        size = *length;
        return true;
    }

    // The member's bytes after its header, handed to take in pieces, then its padding.
    bool content(std::uint64_t size, const std::function<bool(std::string_view)>& take, std::string& why) {
        std::vector<char> buffer(1 << 16);
        for (std::uint64_t left = size; left > 0;) {
            const std::size_t piece = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
            if (!read_exact(buffer.data(), piece)) return why = "the archive ends in the middle of a member", false;
            if (!take(std::string_view(buffer.data(), piece))) return false;
            left -= piece;
        }
        char pad[BLOCK];
        const std::size_t pad_length = padding(size).size();
        if (!read_exact(pad, pad_length)) return why = "the archive ends in the middle of a member", false;
        return true;
    }

    bool ended() const { return ended_; }

private:
    bool read_exact(char* buffer, std::size_t length) {
        while (length > 0) {
            ssize_t n = ::read(fd_, buffer, length);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            buffer += n;
            length -= static_cast<std::size_t>(n);
        }
        return true;
    }

    int fd_;
    int count_ = 0;
    bool ended_ = false;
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
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        if (in.gcount() > 0 && !take(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount()))))
            return false;
    }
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
    for (const FileLayout& layout : data_file_layouts()) entries.push_back({std::string(layout.name), &layout});
    entries.push_back({"ARBILL.BAK", &file_layout(BILL_FILE)});
    entries.push_back({std::string(SETTINGS_FILE), nullptr});
    if (with_printer) {
        entries.push_back({"LPT1", nullptr});
        entries.push_back({"LPT1.REPORTS", nullptr});
    }
    return entries;
}

const Entry* entry_named(const std::vector<Entry>& entries, std::string_view name) {
    for (const Entry& e : entries)
        if (e.name == name) return &e;
    return nullptr;
}

bool is_database(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    char magic[16] = {};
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
    file.close();
    if (s != status::end_of_file)
        return why = "record " + std::to_string(count + 1) + " cannot be read (status " + std::string(s.text()) + ")",
               std::nullopt;
    return count;
}

// Holds KORVENDA.LCK of dir, waiting for a program of the suite that runs there.
class WaitingLock {
public:
    WaitingLock(const fs::path& dir, std::ostream& err) {
        fd_ = open_own_file(dir / LOCK_FILE_NAME, O_RDWR | O_CREAT);
        if (fd_ < 0) return;
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return;
        }
        err << "korvenda backup: waiting for the program running in " << shown(dir) << " to end\n";
        int rc;
        while ((rc = ::flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        held_ = rc == 0;
    }
    ~WaitingLock() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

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

void sync_directory(const fs::path& dir) {
    int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

struct ManifestLine {
    std::string name;
    std::uint64_t size = 0;
    std::optional<std::uint64_t> records;
    std::string sha256;
};

std::string manifest_text(const std::vector<ManifestLine>& lines) {
    std::ostringstream out;
    out << FORMAT_LINE << "\n";
    for (const ManifestLine& l : lines)
        out << "file " << l.name << " " << l.size << " " << (l.records ? std::to_string(*l.records) : "-") << " "
            << l.sha256 << "\n";
    out << "end " << lines.size() << "\n";
    return out.str();
}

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
            if (!(words >> count) || count != lines.size()) return why = "its manifest is damaged", false;
            return true;
        }
        if (kind != "file" || !(words >> l.name >> l.size >> records >> l.sha256) || l.sha256.size() != 64)
            return why = "its manifest is damaged", false;
        if (records != "-") {
            if (records.find_first_not_of("0123456789") != std::string::npos || records.empty())
                return why = "its manifest is damaged", false;
            l.records = std::stoull(records);
        }
        lines.push_back(std::move(l));
    }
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

int backup_installation(const fs::path& dir, const fs::path& archive, bool with_printer, std::ostream& out,
                        std::ostream& err) {
    std::error_code ec;
    if (!fs::exists(dir / std::string(SYSTEM_FILE), ec) && !fs::exists(dir / std::string(PATIENT_FILE), ec)) {
        err << "korvenda backup: " << shown(dir)
            << " is not an installation of the suite (it has no STATIC.DAT and no PATIENT.DAT)\n";
        return 1;
    }
    WaitingLock lock(dir, err);
    if (!lock.held()) {
        err << "korvenda backup: cannot lock " << (dir / LOCK_FILE_NAME).string() << ": it " << own_file_problem(errno)
            << "\n";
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
        if (!fs::is_regular_file(source, ec)) continue;
        const fs::path copy = work.path() / entry.name;
        std::string why;
        if (!entry.layout) {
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
    const fs::path temporary = work.path() / "archive.tar";
    const int fd = create_file(temporary);
    Writer tar(fd >= 0 ? fd : -1);
    const std::string manifest = manifest_text(lines);
    bool written = fd >= 0 && tar.write(tar_header(MANIFEST, manifest.size(), now)) && tar.write(manifest) &&
                   tar.write(padding(manifest.size()));
    for (const ManifestLine& line : lines) {
        if (!written) break;
        written = tar.write(tar_header(line.name, line.size, now)) &&
                  read_in_pieces(work.path() / line.name, [&](std::string_view piece) { return tar.write(piece); }) &&
                  tar.write(padding(line.size));
    }
    written = written && tar.write(std::string(2 * BLOCK, '\0'));
    written = tar.finish() && written;
    if (written && to_standard_output) return write_to_standard_output(temporary, lines.size(), dir, err);
    if (!written || (fs::rename(temporary, archive, ec), ec)) {
        err << "korvenda backup: cannot write " << archive.string() << ": "
            << (ec ? ec.message() : std::string(std::strerror(fd < 0 ? errno : tar.error())))
            << "; no archive was written\n";
        return 1;
    }
    sync_directory(archive.parent_path());
    out << "korvenda backup: " << lines.size() << " files of " << shown(dir) << " are in " << archive.string() << "\n";
    return 0;
}

int restore_installation(const fs::path& archive, const fs::path& dir, std::ostream& out, std::ostream& err) {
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

    TarReader reader(fd);
    std::string name, why, manifest;
    std::uint64_t size = 0;
    if (!reader.next(name, size, why)) return refuse(reader.ended() ? "it holds no manifest" : why);
    if (name != MANIFEST || size > MANIFEST_LIMIT) return refuse("its first member is not the manifest");
    if (!reader.content(
            size, [&](std::string_view piece) { return manifest.append(piece), true; }, why))
        return refuse(why);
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
        bool whole = reader.content(
            size, [&](std::string_view piece) { return hash.add(piece), file.write(piece); }, why);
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

}  // namespace krv
