#include "runtime/change_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

#include "runtime/installation.h"
#include "runtime/postgres_shares.h"
#include "runtime/record_engine.h"
#include "runtime/record_file.h"

namespace krv {

namespace {

namespace fs = std::filesystem;

struct Held {
    int fd = -1;
    int count = 0;
    std::optional<std::string> database;  // the installation's database, whose advisory lock is held
};

// By installation: the device and inode of its directory, so that two names of one directory
// (a relative and an absolute path, a symbolic link) share one lock rather than wait for each
// other within the process.
std::map<std::string, Held>& held_locks() {
    static std::map<std::string, Held> held;
    return held;
}

std::mutex& held_guard() {
    static std::mutex guard;
    return guard;
}

std::string installation_of(const fs::path& dir) {
    struct stat st {};
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0) return fs::absolute(dir).lexically_normal().string();
    return std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

int open_change_lock(const fs::path& dir) {
    const fs::path folder = (dir.empty() ? fs::path(".") : dir) / RUN_FOLDER;
    if (::mkdir(folder.c_str(), 0770) != 0 && errno != EEXIST) return -1;
    return ::open((folder / CHANGE_LOCK_FILE).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0660);
}

}  // namespace

ChangeLock::ChangeLock(const fs::path& dir) : installation_(installation_of(dir)) {
    std::lock_guard guard(held_guard());
    Held& held = held_locks()[installation_];
    if (held.count++ > 0) return;
    if ((held.database = engine::database_of(dir))) {
        let_go_of_reads();
        if (!postgres::take_change_lock(*held.database)) held.database.reset();
        return;
    }
    held.fd = open_change_lock(dir);
    if (held.fd < 0 || ::flock(held.fd, LOCK_EX | LOCK_NB) == 0) return;
    let_go_of_reads();
    while (::flock(held.fd, LOCK_EX) != 0 && errno == EINTR) {
    }
}

ChangeLock::~ChangeLock() {
    std::lock_guard guard(held_guard());
    auto it = held_locks().find(installation_);
    if (it == held_locks().end() || --it->second.count > 0) return;
    if (it->second.fd >= 0) ::close(it->second.fd);  // and with it the lock
    if (it->second.database) postgres::let_go_of_change_lock(*it->second.database);
    held_locks().erase(it);
}

bool change_lock_held() {
    std::lock_guard guard(held_guard());
    return !held_locks().empty();
}

}  // namespace krv
