#pragma once
// A list shown a page of rows at a time: F2 goes to the previous page, F3 or Return to the
// next, F4 prints the list, Esc leaves; F1 ends the paging too where the screen gives it a
// meaning. Each page shows "PAGE N OF M" at column 63 of its page line, waits for the key at
// column 80 of that line, and has the keys' legend on line 24.
#include <cstddef>
#include <functional>
#include <string_view>

#include "runtime/form.h"
#include "runtime/terminal.h"

namespace krv {

struct Pages {
    std::size_t rows = 0;  // the rows of the list
    int rows_per_page = 1;
    int page_line = 23;
    std::string_view f1_meaning{};  // "NEW CHART"; empty: F1 is not on the legend and does nothing
};

enum class PagesEnd { esc, f1, stopped };

// draw_page adds a page's own items to the form for the rows [first, end) of the list; the
// pager adds the page number and the legend and shows it. print prints the whole list and
// returns false when the run ends on it (the paging ends "stopped").
using DrawPage = std::function<void(Form& form, std::size_t first, std::size_t end)>;
PagesEnd page_through(Terminal& term, const Pages& pages, const DrawPage& draw_page,
                      const std::function<bool()>& print);

}  // namespace krv
