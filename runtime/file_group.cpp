/*
 * Runs the changes of several files as one engine transaction. begin() takes the change lock,
 * connects an engine to all the paths and has each member join it; commit() or rollback() ends the
 * transaction, lets the members go and gives up the lock. If any step of joining fails, the
 * members hold their own changes instead, and state_ tells the ending calls which of the two ways
 * to finish.
 */
#include "runtime/file_group.h"

#include <string>
#include <tuple>

namespace krv {
namespace {

const std::filesystem::path& path_of(const std::variant<IndexedFile*, RelativeFile*>& m) {
    return std::visit([](auto* f) -> const std::filesystem::path& { return f->path(); }, m);
}

}  // namespace

void FileGroup::leave_all(std::size_t joined) {
    for (std::size_t i = 0; i < joined; ++i) std::visit([](auto* f) { f->leave_group(GroupKey{}); }, members_[i]);
}

Status FileGroup::begin() {
    if (state_ != State::closed) return status::ok;
    // An empty group opens without a lock or an engine; commit() and rollback() test engine_ for
    // this case.
    if (members_.empty()) {
        state_ = State::joined;
        return status::ok;
    }
    const std::filesystem::path& first = path_of(members_.front());
    change_lock_.emplace(engine::directory_of(first));
    std::vector<std::filesystem::path> files;
    for (const Member& m : members_) files.push_back(path_of(m));
    // Starts as a failure, so an exception from make_group or connect ends in the fallback below.
    Status s = status::io_error;
    try {
        engine_ = engine::make_group(first);
        s = engine_->connect(files);
    } catch (...) {
    }
    std::size_t joined = 0;
    // On a failure joined stays at the index of the member that failed: if the third of four fails
    // it is 2, and leave_all(2) releases the first two.
    for (; s.ok() && joined < members_.size(); ++joined) {
        s = std::visit([&](auto* f) { return f->join_group(GroupKey{}, *engine_, joined); }, members_[joined]);
        if (!s.ok()) break;
    }
    if (s.ok()) s = engine_->begin();
    if (s.ok()) {
        state_ = State::joined;
        return s;
    }
    // The members were given a reference to the engine, so they leave before it is destroyed.
    leave_all(joined);
    engine_.reset();
    for (Member m : members_) std::visit([](auto* f) { f->hold_changes(); }, m);
    state_ = State::held_by_each;
    // Still the failure, although the group now counts as open and keeps the change lock.
    return s;
}

Status FileGroup::commit() {
    State state = state_;
    state_ = State::closed;
    Status first;
    if (state == State::held_by_each) {
        for (Member m : members_) {
            Status s = std::visit([](auto* f) { return f->commit(); }, m);
            // Later files are committed even after one fails; the first failure is what the caller
            // gets.
            if (first.ok() && !s.ok()) first = s;
        }
        change_lock_.reset();
        return first;
    }
    if (state != State::joined || !engine_) {
        change_lock_.reset();
        return first;
    }
    // A file closed during the change ("42") left its part of it to the transaction.
    for (Member m : members_) {
        Status s = std::visit([](auto* f) { return f->group_status(GroupKey{}); }, m);
        if (first.ok() && !s.ok() && !(s == status::not_open)) first = s;
    }
    // A transaction that has already ended cannot be committed, so this is reported as a failure.
    if (first.ok() && !engine_->in_transaction()) first = status::io_error;
    if (first.ok())
        first = engine_->commit();
    else
        engine_->rollback();
    leave_all(members_.size());
    engine_.reset();
    // Released last, after the transaction has ended and the engine is gone.
    change_lock_.reset();
    return first;
}

void FileGroup::rollback() {
    State state = state_;
    state_ = State::closed;
    if (state == State::held_by_each) {
        for (Member m : members_) std::visit([](auto* f) { f->rollback(); }, m);
    } else if (state == State::joined && engine_) {
        for (Member m : members_) std::visit([](auto* f) { std::ignore = f->group_status(GroupKey{}); }, m);
        engine_->rollback();
        leave_all(members_.size());
        engine_.reset();
    }
    change_lock_.reset();
}

}  // namespace krv
