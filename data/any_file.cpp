/*
 * Dispatches file operations to one of three file classes. The layout's organisation picks the
 * alternative at construction, and later calls reach it through std::visit, or through std::get_if
 * where only an indexed file has the operation. The first replace_file takes an unopened file
 * through open, fill and then close or discard; the second supplies a fill that writes a list.
 */
#include "data/any_file.h"

#include <type_traits>

namespace krv {
namespace {

std::variant<SequentialFile, IndexedFile, RelativeFile> make(const std::filesystem::path& path,
                                                             const FileLayout& layout) {
    switch (layout.organisation) {
        case Organisation::indexed: return make_indexed_file(path, layout);
        case Organisation::relative: return make_relative_file(path, layout);
        // Shares the return after the switch, which also serves a value outside the enumeration.
        case Organisation::sequential: break;
    }
    return make_sequential_file(path, layout);
}

}  // namespace

AnyFile::AnyFile(const std::filesystem::path& path, const FileLayout& layout)
    : layout_(layout), file_(make(path, layout)) {}

Status AnyFile::open(OpenMode mode) {
    return std::visit([&](auto& f) { return f.open(mode); }, file_);
}

Status AnyFile::read_next(std::string& record, std::uint32_t* number) {
    return std::visit(
        [&](auto& f) {
            // The branch is chosen at compile time for each alternative, since read_next takes
            // different arguments. For the other organisations the caller's number is left
            // untouched.
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, RelativeFile>) {
                return f.read_next(record, number);
            } else {
                return f.read_next(record);
            }
        },
        file_);
}

Status AnyFile::write(std::string_view record, std::uint32_t number) {
    return std::visit(
        [&](auto& f) {
            if constexpr (std::is_same_v<std::decay_t<decltype(f)>, RelativeFile>) {
                return f.write(number, record);
            } else {
                return f.write(record);
            }
        },
        file_);
}

std::vector<std::pair<std::string, std::string>> AnyFile::marks() {
    auto* indexed = std::get_if<IndexedFile>(&file_);
    return indexed ? indexed->marks() : std::vector<std::pair<std::string, std::string>>{};
}

Status AnyFile::set_mark(std::string_view name, std::string_view value) {
    auto* indexed = std::get_if<IndexedFile>(&file_);
    return indexed ? indexed->set_mark(name, value) : status::write_not_allowed;
}

Status AnyFile::close() {
    return std::visit([](auto& f) { return f.close(); }, file_);
}

void AnyFile::discard() {
    std::visit([](auto& f) { f.discard(); }, file_);
}

std::string AnyFile::name() const {
    return std::visit([](const auto& f) { return f.name(); }, file_);
}

Status replace_file(AnyFile& file, const std::function<Status(AnyFile&)>& fill) {
    Status status = file.open(OpenMode::output);
    if (!status.ok()) return status;
    status = fill(file);
    if (!status.ok()) {
        // Closing here would put a half-filled file in the old one's place.
        file.discard();
        return status;
    }
    return file.close();
}

Status replace_file(const Dir& dir, const FileLayout& layout, const std::vector<std::string>& records,
                    const std::vector<std::uint32_t>& numbers) {
    AnyFile file = AnyFile::in(dir, layout);
    return replace_file(file, [&](AnyFile& f) {
        Status status;
        // Stops at the first failed write and returns its status. A non-empty numbers needs at
        // least as many entries as records, because both are indexed by i.
        for (std::size_t i = 0; status.ok() && i < records.size(); ++i)
            status = f.write(records[i], numbers.empty() ? static_cast<std::uint32_t>(i + 1) : numbers[i]);
        return status;
    });
}

}  // namespace krv
