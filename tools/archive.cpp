// A backup's archive through libarchive (see archive.h).
#include "tools/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/shared_library.h"

namespace krv {

namespace {

// The functions of libarchive that backups and restores use, found when first needed.
struct Libarchive {
    // decltype does not evaluate its operand, so naming the functions here makes no link-time
    // reference to them, while each pointer still has the exact signature from libarchive's
    // header. A function added here must also join the KRV_FIND chain below, or its pointer stays
    // null.
    decltype(&::archive_error_string) archive_error_string;
    decltype(&::archive_errno) archive_errno;
    decltype(&::archive_write_new) archive_write_new;
    decltype(&::archive_write_set_format_ustar) archive_write_set_format_ustar;
    decltype(&::archive_write_add_filter_gzip) archive_write_add_filter_gzip;
    decltype(&::archive_write_add_filter_xz) archive_write_add_filter_xz;
    decltype(&::archive_write_add_filter_zstd) archive_write_add_filter_zstd;
    decltype(&::archive_write_open_fd) archive_write_open_fd;
    decltype(&::archive_write_header) archive_write_header;
    decltype(&::archive_write_data) archive_write_data;
    decltype(&::archive_write_close) archive_write_close;
    decltype(&::archive_write_free) archive_write_free;
    decltype(&::archive_entry_new) archive_entry_new;
    decltype(&::archive_entry_free) archive_entry_free;
    decltype(&::archive_entry_set_pathname) archive_entry_set_pathname;
    decltype(&::archive_entry_set_size) archive_entry_set_size;
    decltype(&::archive_entry_set_filetype) archive_entry_set_filetype;
    decltype(&::archive_entry_set_perm) archive_entry_set_perm;
    decltype(&::archive_entry_set_mtime) archive_entry_set_mtime;
    decltype(&::archive_entry_pathname) archive_entry_pathname;
    decltype(&::archive_entry_size) archive_entry_size;
    decltype(&::archive_entry_size_is_set) archive_entry_size_is_set;
    decltype(&::archive_entry_filetype) archive_entry_filetype;
    decltype(&::archive_read_new) archive_read_new;
    decltype(&::archive_read_support_format_tar) archive_read_support_format_tar;
    decltype(&::archive_read_support_filter_none) archive_read_support_filter_none;
    decltype(&::archive_read_support_filter_gzip) archive_read_support_filter_gzip;
    decltype(&::archive_read_support_filter_xz) archive_read_support_filter_xz;
    decltype(&::archive_read_support_filter_zstd) archive_read_support_filter_zstd;
    decltype(&::archive_read_open_fd) archive_read_open_fd;
    decltype(&::archive_read_next_header) archive_read_next_header;
    decltype(&::archive_read_data) archive_read_data;
    decltype(&::archive_read_free) archive_read_free;
};

// nullptr, with why set, when libarchive cannot be loaded.
const Libarchive* load_libarchive(std::string& why) {
    // Both are static because callers keep the returned pointer: the table, and the library its
    // pointers lead into, must outlive this call.
    static SharedLibrary library(KORVENDA_ARCHIVE_LIBRARY);
    static Libarchive api{};
// The member's name doubles as the symbol's name through #name, so the two cannot drift apart.
#define KRV_FIND(name) library.find(#name, api.name, why)
    // The chain stops at the first function that is not found. The table may then be partly
    // filled, which is why it is handed out only when the whole chain succeeded.
    const bool found = KRV_FIND(archive_error_string) && KRV_FIND(archive_errno) && KRV_FIND(archive_write_new) &&
                       KRV_FIND(archive_write_set_format_ustar) && KRV_FIND(archive_write_add_filter_gzip) &&
                       KRV_FIND(archive_write_add_filter_xz) && KRV_FIND(archive_write_add_filter_zstd) &&
                       KRV_FIND(archive_write_open_fd) && KRV_FIND(archive_write_header) &&
                       KRV_FIND(archive_write_data) && KRV_FIND(archive_write_close) && KRV_FIND(archive_write_free) &&
                       KRV_FIND(archive_entry_new) && KRV_FIND(archive_entry_free) &&
                       KRV_FIND(archive_entry_set_pathname) && KRV_FIND(archive_entry_set_size) &&
                       KRV_FIND(archive_entry_set_filetype) && KRV_FIND(archive_entry_set_perm) &&
                       KRV_FIND(archive_entry_set_mtime) && KRV_FIND(archive_entry_pathname) &&
                       KRV_FIND(archive_entry_size) && KRV_FIND(archive_entry_size_is_set) &&
                       KRV_FIND(archive_entry_filetype) && KRV_FIND(archive_read_new) &&
                       KRV_FIND(archive_read_support_format_tar) && KRV_FIND(archive_read_support_filter_none) &&
                       KRV_FIND(archive_read_support_filter_gzip) && KRV_FIND(archive_read_support_filter_xz) &&
                       KRV_FIND(archive_read_support_filter_zstd) && KRV_FIND(archive_read_open_fd) &&
                       KRV_FIND(archive_read_next_header) && KRV_FIND(archive_read_data) && KRV_FIND(archive_read_free);
#undef KRV_FIND
    return found ? &api : nullptr;
}

// libarchive, once an archive has loaded it: every call below comes after an open.
const Libarchive* api = nullptr;

// Only a success is remembered. After a failure api is still null, so the next open tries again
// and reports its own reason.
bool loaded(std::string& why) { return api || (api = load_libarchive(why)); }

// Why the last call on a failed: the system's word for an error of the system (a full disk),
// else libarchive's (a damaged archive, which it marks EILSEQ, or a misuse, EINVAL).
std::string failure_of(archive* a) {
    const int error = api->archive_errno(a);
    // libarchive also uses negative codes of its own, which strerror has no words for, hence the
    // test for a positive value. ENOSPC, for example, passes all three tests and gives the
    // system's text for a full disk.
    if (error > 0 && error != EILSEQ && error != EINVAL) return std::strerror(error);
    const char* text = api->archive_error_string(a);
    return text ? text : "the archive cannot be read";
}

}  // namespace

Compression compression_for(const std::filesystem::path& archive) {
    const std::string name = archive.filename().string();
    // The first element spells out std::pair so that the list's type can be deduced; the others
    // convert to it. The comparison heeds case: "office.tgz" gives gzip, but "OFFICE.TGZ" and
    // "office.gz" match nothing and give a plain tar, as does the "-" of standard output.
    for (const auto& [ending, compression] : {std::pair{".tar.gz", Compression::gzip},
                                              {".tgz", Compression::gzip},
                                              {".tar.xz", Compression::xz},
                                              {".txz", Compression::xz},
                                              {".tar.zst", Compression::zstd},
                                              {".tzst", Compression::zstd}})
        if (name.ends_with(ending)) return compression;
    return Compression::none;
}

ArchiveWriter::~ArchiveWriter() {
    if (archive_) api->archive_write_free(archive_);  // a write that failed: nothing more is written
}

// Call this once, before the other methods, which use archive_ without testing it. When a step
// fails archive_ stays set, so that failure_of can read the error from it and the destructor can
// free it.
bool ArchiveWriter::open(int fd, Compression compression, std::string& why) {
    if (!loaded(why)) return false;
    archive_ = api->archive_write_new();
    if (!archive_) return why = "out of memory", false;
    // rc carries the first result that is not ARCHIVE_OK past the remaining steps. A mere warning
    // counts as a failure too. Format and filter must be chosen before the descriptor is opened.
    int rc = api->archive_write_set_format_ustar(archive_);
    if (rc == ARCHIVE_OK && compression == Compression::gzip) rc = api->archive_write_add_filter_gzip(archive_);
    if (rc == ARCHIVE_OK && compression == Compression::xz) rc = api->archive_write_add_filter_xz(archive_);
    if (rc == ARCHIVE_OK && compression == Compression::zstd) rc = api->archive_write_add_filter_zstd(archive_);
    if (rc == ARCHIVE_OK) rc = api->archive_write_open_fd(archive_, fd);
    if (rc != ARCHIVE_OK) return why = failure_of(archive_), false;
    return true;
}

bool ArchiveWriter::add(std::string_view name, std::uint64_t size, std::int64_t mtime, std::string& why) {
    archive_entry* entry = api->archive_entry_new();
    if (!entry) return why = "out of memory", false;
    // A string_view need not end in a null byte, which the C function relies on, so the name goes
    // through a std::string.
    api->archive_entry_set_pathname(entry, std::string(name).c_str());
    // A tar header stands before its data, so the size has to be known now, and the writes that
    // follow must add up to it.
    api->archive_entry_set_size(entry, static_cast<la_int64_t>(size));
    api->archive_entry_set_filetype(entry, AE_IFREG);
    api->archive_entry_set_perm(entry, 0660);
    api->archive_entry_set_mtime(entry, static_cast<time_t>(mtime), 0);
    // Writing a header also completes the member before it, so members need no closing call of
    // their own.
    const bool written = api->archive_write_header(archive_, entry) == ARCHIVE_OK;
    api->archive_entry_free(entry);
    if (!written) why = failure_of(archive_);
    return written;
}

bool ArchiveWriter::write(std::string_view bytes, std::string& why) {
    while (!bytes.empty()) {
        // libarchive may take fewer bytes than offered: if it takes 10000 of 65536, the loop
        // offers the other 55536 next. A result of 0 counts as failure, since the loop would
        // otherwise make no progress. Empty input succeeds without a call.
        const la_ssize_t n = api->archive_write_data(archive_, bytes.data(), bytes.size());
        if (n <= 0) return why = failure_of(archive_), false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool ArchiveWriter::finish(std::string& why) {
    // Closing is a step of its own because it still writes, and can therefore still fail. The
    // reason must be fetched before the free below, as it is stored in the archive object.
    const bool closed = api->archive_write_close(archive_) == ARCHIVE_OK;
    if (!closed) why = failure_of(archive_);
    api->archive_write_free(archive_);
    // Keeps the destructor from freeing the object a second time.
    archive_ = nullptr;
    return closed;
}

ArchiveReader::~ArchiveReader() {
    // The descriptor is left open. restore_into declares its Closer before the reader, so this
    // runs while the descriptor is still valid.
    if (archive_) api->archive_read_free(archive_);
}

bool ArchiveReader::open(int fd, std::string& why) {
    if (!loaded(why)) return false;
    archive_ = api->archive_read_new();
    if (!archive_) return why = "out of memory", false;
    api->archive_read_support_format_tar(archive_);
    // These filters are candidates: libarchive picks among them by the file's first bytes, so the
    // archive's name plays no part.
    api->archive_read_support_filter_none(archive_);
    api->archive_read_support_filter_gzip(archive_);
    api->archive_read_support_filter_xz(archive_);
    api->archive_read_support_filter_zstd(archive_);
    if (api->archive_read_open_fd(archive_, fd, 1 << 16) != ARCHIVE_OK)
        return why = "it is not a tar archive (" + failure_of(archive_) + ")", false;
    return true;
}

// A false result has two meanings, and the caller tells them apart with ended(): at the regular
// end why is left untouched. Content of the current member that was not read is skipped.
bool ArchiveReader::next(std::string& name, std::uint64_t& size, std::string& why) {
    archive_entry* entry = nullptr;
    const int rc = api->archive_read_next_header(archive_, &entry);
    if (rc == ARCHIVE_EOF) return ended_ = true, false;
    // Counted before the checks, so that a message names the member that failed. The count starts
    // at 1 with the manifest, which makes the first file listed in it member 2.
    ++count_;
    const std::string member = "member " + std::to_string(count_);
    if (rc != ARCHIVE_OK)
        return why = "the tar header of " + member + " is damaged (" + failure_of(archive_) + ")", false;
    // Directories, links and devices are refused here, before the caller creates anything for
    // them.
    if (api->archive_entry_filetype(entry) != AE_IFREG || !api->archive_entry_size_is_set(entry))
        return why = member + " is not a plain file", false;
    const char* path = api->archive_entry_pathname(entry);
    // A std::string must not be built from a null pointer. The name is copied because the entry
    // belongs to the archive and is reused for the next header.
    name = path ? path : "";
    size = static_cast<std::uint64_t>(api->archive_entry_size(entry));
    return true;
}

bool ArchiveReader::content(const std::function<bool(std::string_view)>& take, std::string& why) {
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const la_ssize_t n = api->archive_read_data(archive_, buffer.data(), buffer.size());
        // Zero marks the end of this member, not of the archive. For an empty member it comes at
        // once, and take is not called.
        if (n == 0) return true;
        if (n < 0)
            return why = "member " + std::to_string(count_) + " cannot be read whole (" + failure_of(archive_) + ")",
                   false;
        // The view points into the buffer, which the next read overwrites, so take must use or
        // copy the bytes before it returns. When take refuses, why is not set here: restore_into
        // learns of a failed write from its own Writer, which it checks first.
        if (!take(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) return false;
    }
}

}  // namespace krv
