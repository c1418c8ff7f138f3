#include "runtime/file_group.h"

namespace krv {

// Each member holds its changes; the commit commits them in the order they were added.
// TODO(atomic): a crash between two members' commits keeps the first and not the second.
void FileGroup::begin() {
    for (Member m : members_) std::visit([](auto* f) { f->hold_changes(); }, m);
    open_ = true;
}

Status FileGroup::commit() {
    if (!open_) return status::ok;
    open_ = false;
    Status first;
    for (Member m : members_) {
        Status s = std::visit([](auto* f) { return f->commit(); }, m);
        if (first.ok() && !s.ok()) first = s;
    }
    return first;
}

void FileGroup::rollback() {
    if (!open_) return;
    open_ = false;
    for (Member m : members_) std::visit([](auto* f) { f->rollback(); }, m);
}

}  // namespace krv
