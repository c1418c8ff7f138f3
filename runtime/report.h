#pragma once
// Report page logic shared by the printed reports: 80-character lines, a line counter that
// decides the page break, a page number, and the title line of each page (no page eject on the
// first page, a form feed before it on later ones).
#include <string>
#include <string_view>

#include "runtime/print_file.h"

namespace krv {

inline constexpr int REPORT_WIDTH = 80;

// An 80-character line of spaces, and text placed at a 1-based column (cut at column 80).
std::string blank_line();
void place(std::string& line, int column, std::string_view text);
// An 80-character line holding only text at column.
std::string line_with(int column, std::string_view text);

class ReportPages {
public:
    ReportPages(PrintFile& printer, int line_count) : printer_(printer), line_count(line_count) {}

    // True when the line count is above limit (a heading is due before the next line).
    bool due(int limit) const { return line_count > limit; }
    // Writes the title line that starts a page and raises the page number.
    Status title(std::string_view text);
    bool started() const { return page > 0; }

    PrintFile& printer() { return printer_; }
    const PrintFile& printer() const { return printer_; }

private:
    PrintFile& printer_;

public:
    int line_count;
    int page = 0;
};

}  // namespace krv
