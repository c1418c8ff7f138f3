#include "runtime/gathering_vfs.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>

#include "runtime/record_file_internal.h"

namespace krv::sqlite_file {

namespace {

// Bytes held before they go to the file anyway, and the most one write hands over: the system
// layer writes less than 128 KB at a time.
constexpr std::size_t GATHER_AT_MOST = 64 * 1024;

sqlite3_vfs* base_vfs = nullptr;
sqlite3_vfs gathering;

// A journal: the file of the system's layer, and the writes gathered for it. SQLite allocates
// gathering.szOsFile bytes for it: this, then the real file.
struct Journal {
    sqlite3_file file;  // what SQLite sees: its methods are ours
    std::string* pending;
    sqlite3_int64 pending_at;  // the offset of pending's first byte
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(this) + real_offset()); }
    static std::size_t real_offset() {
        return (sizeof(Journal) + alignof(std::max_align_t) - 1) / alignof(std::max_align_t) *
               alignof(std::max_align_t);
    }
};

Journal* journal(sqlite3_file* f) { return reinterpret_cast<Journal*>(f); }

int flush(Journal* j) {
    sqlite3_file* real = j->real();
    int rc = SQLITE_OK;
    for (std::size_t at = 0; rc == SQLITE_OK && at < j->pending->size(); at += GATHER_AT_MOST) {
        const std::size_t amount = std::min(GATHER_AT_MOST, j->pending->size() - at);
        rc = real->pMethods->xWrite(real, j->pending->data() + at, static_cast<int>(amount),
                                    j->pending_at + static_cast<sqlite3_int64>(at));
    }
    j->pending->clear();
    return rc;
}

int journal_close(sqlite3_file* f) {
    Journal* j = journal(f);
    int rc = flush(j);
    sqlite3_file* real = j->real();
    int closed = real->pMethods->xClose(real);
    delete j->pending;
    return rc == SQLITE_OK ? closed : rc;
}

int journal_write(sqlite3_file* f, const void* data, int amount, sqlite3_int64 offset) {
    Journal* j = journal(f);
    if (!j->pending->empty() && offset != j->pending_at + static_cast<sqlite3_int64>(j->pending->size())) {
        if (int rc = flush(j); rc != SQLITE_OK) return rc;
    }
    try {
        if (j->pending->empty()) j->pending_at = offset;
        j->pending->append(static_cast<const char*>(data), static_cast<std::size_t>(amount));
    } catch (const std::bad_alloc&) {
        j->pending->clear();
        sqlite3_file* real = j->real();
        return real->pMethods->xWrite(real, data, amount, offset);
    }
    return j->pending->size() >= GATHER_AT_MOST ? flush(j) : SQLITE_OK;
}

// Every other operation first hands the gathered writes to the file.
template <auto Method, typename... Args>
int after_flush(sqlite3_file* f, Args... args) {
    Journal* j = journal(f);
    if (int rc = flush(j); rc != SQLITE_OK) return rc;
    sqlite3_file* real = j->real();
    return (real->pMethods->*Method)(real, args...);
}

int journal_read(sqlite3_file* f, void* data, int amount, sqlite3_int64 offset) {
    return after_flush<&sqlite3_io_methods::xRead>(f, data, amount, offset);
}
int journal_truncate(sqlite3_file* f, sqlite3_int64 size) {
    return after_flush<&sqlite3_io_methods::xTruncate>(f, size);
}
int journal_sync(sqlite3_file* f, int flags) { return after_flush<&sqlite3_io_methods::xSync>(f, flags); }
int journal_size(sqlite3_file* f, sqlite3_int64* size) { return after_flush<&sqlite3_io_methods::xFileSize>(f, size); }
int journal_lock(sqlite3_file* f, int level) { return after_flush<&sqlite3_io_methods::xLock>(f, level); }
int journal_unlock(sqlite3_file* f, int level) { return after_flush<&sqlite3_io_methods::xUnlock>(f, level); }
int journal_reserved(sqlite3_file* f, int* out) { return after_flush<&sqlite3_io_methods::xCheckReservedLock>(f, out); }
int journal_control(sqlite3_file* f, int op, void* arg) {
    return after_flush<&sqlite3_io_methods::xFileControl>(f, op, arg);
}
int journal_sector_size(sqlite3_file* f) {
    sqlite3_file* real = journal(f)->real();
    return real->pMethods->xSectorSize(real);
}
int journal_characteristics(sqlite3_file* f) {
    sqlite3_file* real = journal(f)->real();
    return real->pMethods->xDeviceCharacteristics(real);
}

const sqlite3_io_methods journal_methods = {
    1,
    journal_close,
    journal_read,
    journal_write,
    journal_truncate,
    journal_sync,
    journal_size,
    journal_lock,
    journal_unlock,
    journal_reserved,
    journal_control,
    journal_sector_size,
    journal_characteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// Any file but a rollback journal is the system layer's own, in the same memory.
int open_file(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* out_flags) {
    if (!(flags & SQLITE_OPEN_MAIN_JOURNAL)) return base_vfs->xOpen(base_vfs, name, f, flags, out_flags);
    Journal* j = journal(f);
    sqlite3_file* real = j->real();
    real->pMethods = nullptr;
    f->pMethods = nullptr;
    int rc = base_vfs->xOpen(base_vfs, name, real, flags, out_flags);
    if (rc == SQLITE_OK) {
        j->pending = new (std::nothrow) std::string;
        if (j->pending) {
            j->pending_at = 0;
            f->pMethods = &journal_methods;
            return SQLITE_OK;
        }
        rc = SQLITE_NOMEM;
    }
    if (real->pMethods) real->pMethods->xClose(real);
    return rc;
}

// Deleting a journal ends its commit: once its name is gone, the change stands. Its pages and
// blocks are freed aside.
int delete_file(sqlite3_vfs*, const char* name, int sync_directory) {
    file_support::InodeFreedAside journal(name);
    return base_vfs->xDelete(base_vfs, name, sync_directory);
}

}  // namespace

// Over whatever file layer is SQLite's default when a file is opened, so that a layer put in
// place after the first open (a crash test's, in a child process) still sees every write.
const char* gathering_vfs() {
    static std::mutex mutex;
    static bool registered = false;
    std::lock_guard<std::mutex> hold(mutex);
    sqlite3_vfs* current = sqlite3_vfs_find(nullptr);
    if (!current || current == &gathering) return registered ? gathering.zName : nullptr;
    if (current != base_vfs) {
        // Files already open keep the layer they were opened on; the size only ever grows, so
        // that every file SQLite allocates has room for either layer's.
        const int size = std::max(registered ? gathering.szOsFile : 0,
                                  static_cast<int>(Journal::real_offset()) + current->szOsFile);
        base_vfs = current;
        gathering = *current;
        gathering.zName = "korvenda-gathering";
        gathering.szOsFile = size;
        gathering.xOpen = open_file;
        gathering.xDelete = delete_file;
        gathering.pNext = nullptr;
        if (!registered) registered = sqlite3_vfs_register(&gathering, 0) == SQLITE_OK;
    }
    return registered ? gathering.zName : nullptr;
}

}  // namespace krv::sqlite_file
