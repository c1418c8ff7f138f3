#pragma once
// The SQLite engine's change of several files (runtime/file_group.h): the files are separate
// databases, so one file's own commit cannot take the others with it. While the change is open,
// every operation of its files goes through one connection to all of them (the first file, with
// the others attached), and that connection commits them in one transaction: SQLite then writes a
// super-journal beside the first file that ties the rollback journals of all of them together,
// and a file whose journal still names an existing super-journal when it is next opened is
// rolled back. So a stop before the super-journal is deleted (the moment of commit) rolls every
// file back, and a stop after it keeps every change.
#include <string>

#include "runtime/record_engine.h"

struct sqlite3;

namespace krv::engine {

class SqliteGroup final : public Group {
public:
    SqliteGroup() = default;
    ~SqliteGroup() override;
    SqliteGroup(const SqliteGroup&) = delete;
    SqliteGroup& operator=(const SqliteGroup&) = delete;

    Status connect(const std::vector<std::filesystem::path>& files) override;
    Status begin() override;
    bool in_transaction() override;
    Status commit() override;
    void rollback() override;

    sqlite3* connection() const { return db_; }
    // The first file is the connection's main database; the others are attached as m1, m2, ...
    static std::string schema_of(std::size_t member);

private:
    Status execute(const char* sql);
    sqlite3* db_ = nullptr;
};

}  // namespace krv::engine
