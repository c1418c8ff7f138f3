// The fault point: counting, stopping and failing file operations (see fault_point.h).
#include "runtime/fault_point.h"

#include <signal.h>
#include <unistd.h>

#include <functional>
#include <mutex>

#include "runtime/record_file_internal.h"

namespace krv {

namespace {

// What one arming asks for and what it has seen so far. arm() replaces the whole object, so
// nothing of an earlier arming leaks into the next.
struct Plan {
    enum class Action { count, stop, fail, watch };
    Action action = Action::count;
    // Counts from 1, because seen is raised before the two are compared; 0 for count and watch.
    std::int64_t at = 0;
    std::int64_t count = 1;  // operations failed from `at` on
    Status status;
    std::int64_t seen = 0;
    std::vector<fault::Event> events;
    std::function<void(const fault::Event&)> watcher;
};

// Guards plan. It is also held while a watcher runs, and a std::mutex is not recursive, so a
// watcher must not call back into arm(), clear() or events().
std::mutex plan_lock;
Plan plan;

void arm(Plan::Action action, std::int64_t at, Status status, std::int64_t count = 1) {
    std::lock_guard lock(plan_lock);
    // The zero and the two empty braces restart the count and drop the old events and the old
    // watcher.
    plan = Plan{action, at, count, status, 0, {}, {}};
    file_support::fault_armed.store(true, std::memory_order_relaxed);
}

}  // namespace

namespace fault {

std::string_view name_of(Operation operation) {
    switch (operation) {
        case Operation::open: return "open";
        case Operation::write: return "write";
        case Operation::rewrite: return "rewrite";
        case Operation::remove: return "remove";
        case Operation::set_mark: return "set_mark";
        case Operation::commit: return "commit";
        case Operation::close: return "close";
        case Operation::print_open: return "print_open";
        case Operation::print_write: return "print_write";
        case Operation::print_close: return "print_close";
        case Operation::delete_file: return "delete_file";
        case Operation::rename_file: return "rename_file";
        case Operation::link_file: return "link_file";
        case Operation::set_file_size: return "set_file_size";
        case Operation::sync_to_disk: return "sync_to_disk";
    }
    return "?";
}

std::string Event::text() const { return std::string(name_of(operation)) + " " + file; }

void stop_at(std::int64_t n) { arm(Plan::Action::stop, n, status::ok); }
void fail_at(std::int64_t n, Status status, std::int64_t count) { arm(Plan::Action::fail, n, status, count); }
void count() { arm(Plan::Action::count, 0, status::ok); }

void watch(std::function<void(const Event&)> watcher) {
    arm(Plan::Action::watch, 0, status::ok);
    std::lock_guard lock(plan_lock);
    plan.watcher = std::move(watcher);
}

void clear() {
    // Lowers the flag but leaves plan as it is, which is why events() still answers afterwards.
    std::lock_guard lock(plan_lock);
    file_support::fault_armed.store(false, std::memory_order_relaxed);
}

std::vector<Event> events() {
    std::lock_guard lock(plan_lock);
    return plan.events;
}

}  // namespace fault

namespace file_support {

std::atomic<bool> fault_armed{false};

Status fault_reached(fault::Operation operation, const std::filesystem::path& file) {
    std::lock_guard lock(plan_lock);
    // Read again under the lock, so an operation arriving after clear() is neither counted nor
    // recorded.
    if (!fault_armed.load(std::memory_order_relaxed)) return status::ok;
    ++plan.seen;
    if (plan.action == Plan::Action::watch) {
        plan.watcher({operation, file.filename().string()});
        return status::ok;
    }
    plan.events.push_back({operation, file.filename().string()});
    // A half-open range: fail_at(3, s, 2) gives s to operations 3 and 4, and operation 5 gets ok
    // again.
    if (plan.action == Plan::Action::fail)
        return plan.seen >= plan.at && plan.seen < plan.at + plan.count ? plan.status : status::ok;
    // In count mode at is 0 while seen is at least 1 here, so a counting run leaves at this line.
    if (plan.seen != plan.at) return status::ok;
    if (plan.action == Plan::Action::stop) {
        ::kill(::getpid(), SIGKILL);
        ::_exit(137);  // not reached: SIGKILL cannot be caught
    }
    return status::ok;
}

}  // namespace file_support

}  // namespace krv
