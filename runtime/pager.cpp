/*
 * Draws one page of a list on a new form, waits for a key and repeats until a key or a failed
 * print ends the loop. The zero-based page number is all that carries over between turns.
 */
#include "runtime/pager.h"

#include <algorithm>
#include <string>

#include "runtime/screens.h"

namespace krv {

namespace {

int page_count(const Pages& pages) {
    std::size_t per_page = static_cast<std::size_t>(pages.rows_per_page);
    // Rounds up: 41 rows at 20 a page make 3 pages. An empty list still counts as one page, which
    // keeps the last page's index at 0; rows_per_page must be above zero.
    return std::max(1, static_cast<int>((pages.rows + per_page - 1) / per_page));
}

void show_page(Terminal& term, const Pages& pages, const DrawPage& draw_page, int page) {
    std::size_t first = static_cast<std::size_t>(page) * static_cast<std::size_t>(pages.rows_per_page);
    // Cuts the last page short: page index 2 of those 41 rows gets [40, 41).
    std::size_t end = std::min(pages.rows, first + static_cast<std::size_t>(pages.rows_per_page));
    Form form;
    draw_page(form, first, end);
    form.text(pages.page_line, 63, "PAGE " + std::to_string(page + 1) + " OF " + std::to_string(page_count(pages)));
    if (!pages.f1_meaning.empty()) add_boxed_key_legend(form, 24, {{1, "F1", pages.f1_meaning}});
    add_boxed_key_legend(form, 24,
                         {{16, "F2", "PREV PAGE"}, {31, "F3", "NEXT PAGE"}, {46, "F4", "PRINT"}, {58, "ESC", "EXIT"}});
    form.show(term);
}

}  // namespace

PagesEnd page_through(Terminal& term, const Pages& pages, const DrawPage& draw_page,
                      const std::function<bool()>& print) {
    int page = 0;
    for (;;) {
        show_page(term, pages, draw_page, page);
        int code = KEY_RETURN;
        accept_char(term, pages.page_line, 80, &code);
        if (code == KEY_ESC) return PagesEnd::esc;
        if (code == KEY_F1 && !pages.f1_meaning.empty()) return PagesEnd::f1;
        if (code == KEY_F2) page = std::max(0, page - 1);
        // Return on the last page stays there and does not leave the list.
        if (code == KEY_F3 || code == KEY_RETURN) page = std::min(page_count(pages) - 1, page + 1);
        // After a print that returns true, the same page is drawn again.
        if (code == KEY_F4 && !print()) return PagesEnd::stopped;
    }
}

}  // namespace krv
