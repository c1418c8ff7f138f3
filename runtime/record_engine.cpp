/*
 * Decides which engine serves a data file by the settings of the directory the file lives in: a
 * database named there sends the work to PostgreSQL, otherwise it goes to SQLite or to plain
 * files. The checks and factories first turn a path into its directory, then ask database_of for
 * that directory's URL, and nothing is kept here between calls. The factories only make the
 * object; opening it or connecting it is left to the caller.
 */
#include "runtime/record_engine.h"

#include "runtime/settings.h"

namespace krv::engine {

std::optional<std::string> database_of(const std::filesystem::path& dir) {
    std::optional<std::string> url = read_setting(dir, DATABASE_SETTING);
    // An empty value counts as no database, so callers need only test whether a URL came back.
    if (url && url->empty()) return std::nullopt;
    return url;
}

std::filesystem::path directory_of(const std::filesystem::path& file) {
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

std::optional<std::string> database_holding(const std::filesystem::path& file) {
    std::optional<std::string> url = database_of(directory_of(file));
    // A database that cannot be reached answers nullopt, which counts here as not holding the
    // file.
    if (url && postgres_file_exists(*url, file.filename().string()).value_or(false)) return url;
    return std::nullopt;
}

bool data_file_exists(const std::filesystem::path& file) {
    // Once a database is named, the directory itself is not searched, even if a file of that name
    // lies there.
    if (std::optional<std::string> url = database_of(directory_of(file)))
        return postgres_file_exists(*url, file.filename().string()).value_or(false);
    std::error_code ec;
    return std::filesystem::exists(file, ec);
}

bool remove_data_file(const std::filesystem::path& file) {
    if (std::optional<std::string> url = database_of(directory_of(file)))
        return remove_postgres_file(*url, file.filename().string());
    std::error_code ec;
    std::filesystem::remove(file, ec);
    // Removing a file that is not there sets no error, so it counts as success.
    return !ec;
}

std::unique_ptr<Table> make_table(const Shape& shape) {
    if (std::optional<std::string> url = database_of(directory_of(shape.path))) return make_postgres_table(shape, *url);
    return make_sqlite_table(shape);
}

std::unique_ptr<Sequence> make_sequence(const std::filesystem::path& path, std::size_t record_length, OpenMode mode) {
    if (std::optional<std::string> url = database_of(directory_of(path)))
        return make_postgres_sequence(path, record_length, mode, *url);
    return make_plain_sequence(path, record_length, mode);
}

std::unique_ptr<Group> make_group(const std::filesystem::path& first_file) {
    if (std::optional<std::string> url = database_of(directory_of(first_file))) return make_postgres_group(*url);
    return make_sqlite_group();
}

}  // namespace krv::engine
