#pragma once
// Stops the process dead at the n-th change that SQLite makes on disk (a write, a sync, a
// truncation or a file deletion, in any database or journal), as a kill at that moment would:
// no destructor, no commit, no flush runs. For crash tests: arm it in a child process, let the
// child work, and look at the files the parent finds.
//
//   if (fork() == 0) { test::stop_at_disk_change(n); ...work...; _exit(0); }
//
// The stop is a shim over SQLite's default file system layer, made the default for every
// connection opened after arming.
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace krv::test {

inline constexpr int DISK_STOPPED = 77;

namespace disk_stop {

inline int changes_left = 0;
inline sqlite3_vfs* real_vfs = nullptr;

inline void count_change() {
    if (changes_left > 0 && --changes_left == 0) ::_exit(DISK_STOPPED);
}

struct File {
    sqlite3_file header;
    sqlite3_file* real;
};

inline sqlite3_file* real(sqlite3_file* f) { return reinterpret_cast<File*>(f)->real; }

inline int close(sqlite3_file* f) {
    sqlite3_file* r = real(f);
    int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
    sqlite3_free(r);
    return rc;
}
inline int read(sqlite3_file* f, void* data, int n, sqlite3_int64 at) {
    return real(f)->pMethods->xRead(real(f), data, n, at);
}
inline int write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    count_change();
    return real(f)->pMethods->xWrite(real(f), data, n, at);
}
inline int truncate(sqlite3_file* f, sqlite3_int64 size) {
    count_change();
    return real(f)->pMethods->xTruncate(real(f), size);
}
inline int sync(sqlite3_file* f, int flags) {
    count_change();
    return real(f)->pMethods->xSync(real(f), flags);
}
inline int file_size(sqlite3_file* f, sqlite3_int64* size) { return real(f)->pMethods->xFileSize(real(f), size); }
inline int lock(sqlite3_file* f, int level) { return real(f)->pMethods->xLock(real(f), level); }
inline int unlock(sqlite3_file* f, int level) { return real(f)->pMethods->xUnlock(real(f), level); }
inline int check_reserved(sqlite3_file* f, int* out) { return real(f)->pMethods->xCheckReservedLock(real(f), out); }
inline int file_control(sqlite3_file* f, int op, void* arg) {
    return real(f)->pMethods->xFileControl(real(f), op, arg);
}
inline int sector_size(sqlite3_file* f) { return real(f)->pMethods->xSectorSize(real(f)); }
inline int device(sqlite3_file* f) { return real(f)->pMethods->xDeviceCharacteristics(real(f)); }

inline const sqlite3_io_methods methods = {
    1,           close,  read,    write,   truncate, sync,    file_size, lock,   unlock, check_reserved, file_control,
    sector_size, device, nullptr, nullptr, nullptr,  nullptr, nullptr,   nullptr};

inline int open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* out_flags) {
    auto* shim = reinterpret_cast<File*>(file);
    shim->header.pMethods = nullptr;
    shim->real = static_cast<sqlite3_file*>(sqlite3_malloc(real_vfs->szOsFile));
    if (!shim->real) return SQLITE_NOMEM;
    std::memset(shim->real, 0, static_cast<std::size_t>(real_vfs->szOsFile));
    int rc = real_vfs->xOpen(real_vfs, name, shim->real, flags, out_flags);
    if (rc != SQLITE_OK) {
        if (shim->real->pMethods) shim->real->pMethods->xClose(shim->real);
        sqlite3_free(shim->real);
        return rc;
    }
    shim->header.pMethods = &methods;
    return rc;
}
inline int remove(sqlite3_vfs*, const char* name, int sync_directory) {
    count_change();
    return real_vfs->xDelete(real_vfs, name, sync_directory);
}
inline int access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return real_vfs->xAccess(real_vfs, name, flags, out);
}
inline int full_pathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return real_vfs->xFullPathname(real_vfs, name, n, out);
}

}  // namespace disk_stop

// From now on, the n-th change on disk ends the process with DISK_STOPPED.
inline void stop_at_disk_change(int n) {
    static sqlite3_vfs shim;
    if (!disk_stop::real_vfs) {
        disk_stop::real_vfs = sqlite3_vfs_find(nullptr);
        shim = *disk_stop::real_vfs;
        shim.iVersion = 1;
        shim.szOsFile = sizeof(disk_stop::File);
        shim.zName = "disk-stop";
        shim.pNext = nullptr;
        shim.xOpen = disk_stop::open;
        shim.xDelete = disk_stop::remove;
        shim.xAccess = disk_stop::access;
        shim.xFullPathname = disk_stop::full_pathname;
        sqlite3_vfs_register(&shim, 1);
    }
    disk_stop::changes_left = n;
}

// Runs work in a child process stopped at the n-th change on disk; true when it was stopped
// there, false when the work ended first.
template <typename Work>
bool stopped_at_disk_change(int n, Work work) {
    pid_t child = ::fork();
    if (child == 0) {
        stop_at_disk_change(n);
        work();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == DISK_STOPPED;
}

}  // namespace krv::test
