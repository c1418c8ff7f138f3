#pragma once
// Several indexed and relative files, each open input-output, changed as one: after begin(),
// every change made through them up to commit() lands in all of them or in none of them.
// rollback(), or destroying the group before commit(), leaves every file as it was.
#include <variant>
#include <vector>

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

    void begin();
    Status commit();  // the first failing status; then nothing of the change is kept
    void rollback();

private:
    using Member = std::variant<IndexedFile*, RelativeFile*>;
    FileGroup& add_file(Member m) {
        members_.push_back(m);
        return *this;
    }
    std::vector<Member> members_;
    bool open_ = false;
};

}  // namespace krv
