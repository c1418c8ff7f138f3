#pragma once
// Small services every program may use: upper-casing and file checks.
#include <filesystem>
#include <string>
#include <string_view>

namespace krv {

void upper_case(std::string& text);
std::string upper_cased(std::string_view text);

bool file_exists(const std::filesystem::path& path);
bool delete_file(const std::filesystem::path& path);  // true when it is gone
bool rename_file(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace krv
