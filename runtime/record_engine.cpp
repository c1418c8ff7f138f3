#include "runtime/record_engine.h"

#include "runtime/settings.h"

namespace krv::engine {

std::optional<std::string> database_of(const std::filesystem::path& dir) {
    std::optional<std::string> url = read_setting(dir, DATABASE_SETTING);
    if (url && url->empty()) return std::nullopt;
    return url;
}

std::filesystem::path directory_of(const std::filesystem::path& file) {
    return file.parent_path().empty() ? std::filesystem::path(".") : file.parent_path();
}

std::unique_ptr<Table> make_table(const Shape& shape) {
    if (std::optional<std::string> url = database_of(directory_of(shape.path))) return make_postgres_table(shape, *url);
    return make_sqlite_table(shape);
}

std::unique_ptr<Group> make_group(const std::filesystem::path& first_file) {
    if (std::optional<std::string> url = database_of(directory_of(first_file))) return make_postgres_group(*url);
    return make_sqlite_group();
}

}  // namespace krv::engine
