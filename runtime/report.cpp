#include "runtime/report.h"

#include <algorithm>

namespace krv {

std::string blank_line() { return std::string(REPORT_WIDTH, ' '); }

void place(std::string& line, int column, std::string_view text) {
    if (column < 1 || column > REPORT_WIDTH) return;
    std::size_t at = static_cast<std::size_t>(column - 1);
    std::size_t n = std::min(text.size(), static_cast<std::size_t>(REPORT_WIDTH) - at);
    if (line.size() < static_cast<std::size_t>(REPORT_WIDTH)) line.resize(REPORT_WIDTH, ' ');
    line.replace(at, n, text.substr(0, n));
}

std::string line_with(int column, std::string_view text) {
    std::string line = blank_line();
    place(line, column, text);
    return line;
}

Status ReportPages::title(std::string_view text) {
    Status s = page == 0 ? printer_.write_after(1, text) : printer_.write_after_page(text);
    ++page;
    return s;
}

}  // namespace krv
