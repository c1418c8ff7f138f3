// `korvenda load` on every data file: the first byte of the input picks the file, the rest is
// the lines loaded. A load is all or nothing: refused, the file keeps its bytes and no work file
// stays beside it; accepted, the file holds one record for each line, and dumps as those lines.
// With the first byte's high bit set, the rest is the file's bytes instead, and `korvenda dump`
// reads it, whatever it holds.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "data/files.h"
#include "fuzz/support.h"
#include "tools/commands.h"

namespace {

using namespace krv;

std::vector<std::string> lines_of(std::string_view text) {
    std::vector<std::string> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        lines.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::Installation installation(false);
    if (size == 0) return 0;
    const auto layouts = data_file_layouts();
    const FileLayout& layout = layouts[(data[0] & 0x7F) % layouts.size()];
    const std::string name(layout.name);
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    installation.restore();
    const auto path = installation.dir() / name;
    if (data[0] & 0x80) {
        fuzz::write_bytes(path, input);
        std::ostringstream out, err;
        (void)dump_file(path, out, err);
        return 0;
    }
    const std::string before = fuzz::read_bytes(path);
    std::istringstream in{std::string(input)};
    std::ostringstream err;
    const int loaded = load_file(path, in, err);

    const std::string work = "." + name + ".new";
    fuzz::check(!std::filesystem::exists(installation.dir() / work), "a work file stayed beside " + name);
    if (loaded != 0) {
        fuzz::check(fuzz::read_bytes(path) == before, "a refused load changed " + name + ": " + err.str());
        return 0;
    }
    std::ostringstream out, dump_err;
    fuzz::check(dump_file(path, out, dump_err) == 0, "the loaded " + name + " does not dump: " + dump_err.str());
    std::vector<std::string> given = lines_of(input), dumped = lines_of(out.str());
    fuzz::check(dumped.size() == given.size(), "the loaded " + name + " holds " + std::to_string(dumped.size()) +
                                                   " records for " + std::to_string(given.size()) + " lines");
    std::sort(given.begin(), given.end());
    std::sort(dumped.begin(), dumped.end());
    fuzz::check(dumped == given, "the loaded " + name + " dumps other lines than were loaded");
    return 0;
}
