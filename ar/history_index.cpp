#include "ar/history_index.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <tuple>

#include "data/codec.h"
#include "data/layouts.h"
#include "runtime/status.h"
#include "runtime/utility.h"

namespace krv::history {

namespace {

// ARHIST.IDX: a header, then one entry per record, sorted by (account, record number).
constexpr char MAGIC[8] = {'K', 'R', 'V', 'H', 'I', 'D', 'X', '1'};
struct Header {
    char magic[8];
    std::uint64_t count;        // records of ARHIST.DAT covered
    std::uint64_t last_digest;  // digest of the last of them
};
struct Entry {
    std::uint32_t chart;
    std::uint32_t number;  // 0-based record number in ARHIST.DAT
    friend bool operator<(const Entry& a, const Entry& b) {
        return a.chart != b.chart ? a.chart < b.chart : a.number < b.number;
    }
};
constexpr std::size_t CHUNK_RECORDS = 1 << 16;

std::uint64_t digest(std::string_view bytes) {
    std::uint64_t h = 1469598103934665603ull;
    for (unsigned char c : bytes) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A file descriptor closed when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

bool read_at(int fd, void* into, std::size_t n, std::uint64_t offset) {
    char* p = static_cast<char*>(into);
    while (n > 0) {
        ssize_t got = ::pread(fd, p, n, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        p += got;
        n -= static_cast<std::size_t>(got);
        offset += static_cast<std::uint64_t>(got);
    }
    return true;
}

// The account of a record as a number; accounts are digits, anything else never matches.
std::uint32_t chart_number(std::string_view record) {
    auto value = decode_unsigned(get(record, TRAN_BILL_CHART));
    return value ? static_cast<std::uint32_t>(*value) : 0xFFFFFFFFu;
}

struct History {
    int fd = -1;
    std::uint64_t count = 0;
};

FileFailure open_history(const Dir& dir, Fd& fd, History& h, bool& kept) {
    kept = false;
    fd.fd = ::open((dir / std::string(HISTORY_FILE)).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd.fd < 0) {
        if (errno == ENOENT) return {};
        return {HISTORY_FILE, status::io_error};
    }
    struct stat st;
    if (::fstat(fd.fd, &st) != 0) return {HISTORY_FILE, status::io_error};
    if (static_cast<std::uint64_t>(st.st_size) % TRANSACTION_LENGTH != 0) return {HISTORY_FILE, status::damaged};
    kept = true;
    h.fd = fd.fd;
    h.count = static_cast<std::uint64_t>(st.st_size) / TRANSACTION_LENGTH;
    return {};
}

// Entries for records [from, to) of the history, sorted.
FileFailure entries_of(const History& h, std::uint64_t from, std::vector<Entry>& entries) {
    std::string chunk;
    for (std::uint64_t at = from; at < h.count;) {
        std::uint64_t n = std::min<std::uint64_t>(CHUNK_RECORDS, h.count - at);
        chunk.resize(n * TRANSACTION_LENGTH);
        if (!read_at(h.fd, chunk.data(), chunk.size(), at * TRANSACTION_LENGTH))
            return {HISTORY_FILE, status::io_error};
        for (std::uint64_t i = 0; i < n; ++i) {
            std::string_view record(chunk.data() + i * TRANSACTION_LENGTH, TRANSACTION_LENGTH);
            entries.push_back({chart_number(record), static_cast<std::uint32_t>(at + i)});
        }
        at += n;
    }
    std::sort(entries.begin(), entries.end());
    return {};
}

FileFailure last_digest(const History& h, std::uint64_t count, std::uint64_t& d) {
    d = 0;
    if (count == 0) return {};
    std::string record(TRANSACTION_LENGTH, ' ');
    if (!read_at(h.fd, record.data(), record.size(), (count - 1) * TRANSACTION_LENGTH))
        return {HISTORY_FILE, status::io_error};
    d = digest(record);
    return {};
}

// The index's header, when the index is whole and still covers a leading part of the history.
bool valid_header(int fd, const History& h, Header& header) {
    struct stat st;
    if (::fstat(fd, &st) != 0 || !read_at(fd, &header, sizeof header, 0)) return false;
    if (std::memcmp(header.magic, MAGIC, sizeof MAGIC) != 0 || header.count > h.count) return false;
    if (static_cast<std::uint64_t>(st.st_size) != sizeof header + header.count * sizeof(Entry)) return false;
    std::uint64_t d = 0;
    return !last_digest(h, header.count, d).failed() && d == header.last_digest;
}

bool read_index(const std::filesystem::path& path, const History& h, Header& header, std::vector<Entry>& entries) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.fd < 0 || !valid_header(fd.fd, h, header)) return false;
    entries.resize(header.count);
    return entries.empty() || read_at(fd.fd, entries.data(), entries.size() * sizeof(Entry), sizeof header);
}

// The entries of one account from an index that covers the whole history, found by a binary
// search in the file; false when the index is not up to date (or cannot be read).
bool entries_on_disk(const std::filesystem::path& path, const History& h, std::uint32_t chart,
                     std::vector<Entry>& found) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    Header header{};
    if (fd.fd < 0 || !valid_header(fd.fd, h, header) || header.count != h.count) return false;
    auto entry_at = [&](std::uint64_t i, Entry& e) {
        return read_at(fd.fd, &e, sizeof e, sizeof header + i * sizeof e);
    };
    std::uint64_t low = 0, high = header.count;
    while (low < high) {
        std::uint64_t mid = low + (high - low) / 2;
        Entry e{};
        if (!entry_at(mid, e)) return false;
        if (e.chart < chart)
            low = mid + 1;
        else
            high = mid;
    }
    found.clear();
    for (std::uint64_t i = low; i < header.count; ++i) {
        Entry e{};
        if (!entry_at(i, e)) return false;
        if (e.chart != chart) break;
        found.push_back(e);
    }
    return true;
}

// Writes the index under a work name, synced, and renames it into place, so that the index
// is whole or absent after a stop or a power cut at any moment; false when it cannot.
bool write_index(const std::filesystem::path& path, const Header& header, const std::vector<Entry>& entries) {
    std::filesystem::path work = path;
    work += ".new";
    std::string image(reinterpret_cast<const char*>(&header), sizeof header);
    image.append(reinterpret_cast<const char*>(entries.data()), entries.size() * sizeof(Entry));
    if (!write_work_file(work, image)) return false;
    if (rename_file(work, path)) return true;
    ::unlink(work.c_str());
    return false;
}

// The index brought up to date in memory (and on disk when it can be written).
FileFailure current_entries(const Dir& dir, const History& h, std::vector<Entry>& entries, bool rebuild) {
    const std::filesystem::path path = dir / std::string(INDEX_FILE);
    Header header{};
    entries.clear();
    if (rebuild || !read_index(path, h, header, entries)) {
        entries.clear();
        header.count = 0;
    }
    if (header.count == h.count && !rebuild) return {};
    std::vector<Entry> added;
    if (FileFailure f = entries_of(h, header.count, added); f.failed()) return f;
    std::size_t middle = entries.size();
    entries.insert(entries.end(), added.begin(), added.end());
    std::inplace_merge(entries.begin(), entries.begin() + static_cast<std::ptrdiff_t>(middle), entries.end());
    std::memcpy(header.magic, MAGIC, sizeof MAGIC);
    header.count = h.count;
    if (FileFailure f = last_digest(h, h.count, header.last_digest); f.failed()) return f;
    write_index(path, header, entries);  // a cache: when it cannot be written, it is made again next time
    return {};
}

// The account's records found through the entries; false when one of them is not the
// account's (the index is wrong).
bool read_through(const History& h, const std::vector<Entry>& entries, std::uint32_t chart,
                  std::vector<std::string>& records, FileFailure& failure) {
    auto first = std::lower_bound(entries.begin(), entries.end(), Entry{chart, 0});
    records.clear();
    for (auto it = first; it != entries.end() && it->chart == chart; ++it) {
        std::string record(TRANSACTION_LENGTH, ' ');
        if (!read_at(h.fd, record.data(), record.size(), std::uint64_t{it->number} * TRANSACTION_LENGTH)) {
            failure = {HISTORY_FILE, status::io_error};
            return true;
        }
        if (chart_number(record) != chart) return false;
        records.push_back(std::move(record));
    }
    return true;
}

// A history that is no plain file in the directory (the installation's files live in a
// database, which finds records by itself) is read through record by record: there is no index
// beside it to keep.
bool held_elsewhere(const Dir& dir) {
    const std::filesystem::path path = dir / std::string(HISTORY_FILE);
    std::error_code ec;
    return !std::filesystem::exists(path, ec) && file_exists(path);
}

FileFailure read_through_all(const Dir& dir, std::uint32_t chart, std::vector<std::string>& records) {
    SequentialFile history = history_file(dir);
    if (Status s = history.open(OpenMode::input); !s.ok()) return {HISTORY_FILE, s};
    std::string record;
    Status s;
    while ((s = history.read_next(record)).ok())
        if (chart_number(record) == chart) records.push_back(record);
    std::ignore = history.close();
    return s.at_end() ? FileFailure{} : FileFailure{HISTORY_FILE, s};
}

}  // namespace

FileFailure update_index(const Dir& dir) {
    if (held_elsewhere(dir)) return {};
    Fd fd(-1);
    History h;
    bool kept = false;
    if (FileFailure f = open_history(dir, fd, h, kept); f.failed() || !kept) return f;
    std::vector<Entry> entries;
    return current_entries(dir, h, entries, false);
}

FileFailure account_records(const Dir& dir, std::string_view chart, std::vector<std::string>& records, bool& kept) {
    records.clear();
    std::uint32_t number = chart_number(std::string(chart) + std::string(TRANSACTION_LENGTH - chart.size(), ' '));
    if (held_elsewhere(dir)) {
        kept = true;
        return read_through_all(dir, number, records);
    }
    Fd fd(-1);
    History h;
    if (FileFailure f = open_history(dir, fd, h, kept); f.failed() || !kept) return f;
    std::vector<Entry> entries;
    FileFailure failure;
    if (entries_on_disk(dir / std::string(INDEX_FILE), h, number, entries) &&
        read_through(h, entries, number, records, failure))
        return failure;
    for (bool rebuild : {false, true}) {
        if (FileFailure f = current_entries(dir, h, entries, rebuild); f.failed()) return f;
        FileFailure failure;
        if (read_through(h, entries, number, records, failure)) return failure;
    }
    return {HISTORY_FILE, status::damaged};
}

}  // namespace krv::history
