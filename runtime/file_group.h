#pragma once
// Several indexed and relative files, each open input-output, changed as one: after begin(),
// every change made through them up to commit() lands in all of them or in none of them, even
// when the run is killed or the power fails at any moment of it. rollback(), or destroying the
// group before commit(), leaves every file as it was.
//
// The change is one transaction of the files' engine (runtime/record_engine.h): on SQLite one
// connection to all of the files tied by a super-journal (runtime/sqlite_group.h), on
// PostgreSQL one transaction of the database.
//
// Reads through the files during the change see the change. A file of the group may be
// closed during the change; what it changed is still committed or rolled back with the rest.
// The change holds the installation's change lock (runtime/change_lock.h) from begin() to its
// end.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "runtime/change_lock.h"
#include "runtime/record_engine.h"
#include "runtime/record_file.h"

namespace krv {

class FileGroup {
public:
    FileGroup() = default;
    FileGroup(const FileGroup&) = delete;
    FileGroup& operator=(const FileGroup&) = delete;
    ~FileGroup() { rollback(); }

    FileGroup& add(IndexedFile& file) { return add_file(&file); }
    FileGroup& add(RelativeFile& file) { return add_file(&file); }

    // Opens the change. Every file must be open input-output ("49" otherwise, "42" when not
    // open); a file holding changes of its own commits them first. When the files cannot be
    // joined (the status says why), each file holds its own changes instead: rollback() still
    // drops them all and commit() commits them file by file, which a stop between two files
    // can leave half done; a caller that needs the change whole tests the status first.
    Status begin();
    Status commit();  // the first failing status; then nothing of the change is kept
    void rollback();

    bool is_open() const { return state_ != State::closed; }

private:
    using Member = std::variant<IndexedFile*, RelativeFile*>;
    FileGroup& add_file(Member m) {
        members_.push_back(m);
        return *this;
    }
    void leave_all(std::size_t joined);

    enum class State { closed, joined, held_by_each };
    std::vector<Member> members_;
    std::unique_ptr<engine::Group> engine_;
    State state_ = State::closed;
    std::optional<ChangeLock> change_lock_;
};

}  // namespace krv
