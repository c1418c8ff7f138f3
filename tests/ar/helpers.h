#pragma once
// What the accounts receivable tests share: the text of a screen by line and column (the bill
// file's records: tests/support/bills.h).
#include <cstdint>
#include <string>
#include <string_view>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/terminal.h"
#include "tests/support/bills.h"

namespace krv::test::ar {

// Line n (1-based) of a screen as the virtual terminal gives it: 80 characters and a line feed
// each. Only for screens without box characters, which take several bytes.
inline std::string screen_line(const std::string& screen, int n) {
    return screen.substr(static_cast<std::size_t>(n - 1) * (Terminal::COLUMNS + 1), Terminal::COLUMNS);
}

// n screen columns of a UTF-8 screen line from a 1-based column (box characters are 3 bytes).
inline std::string columns(const std::string& line, int column, std::size_t n) {
    auto start_of = [&](std::size_t col) {
        std::size_t i = 0;
        for (std::size_t c = 1; c < col && i < line.size(); ++c) do
                ++i;
            while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80);
        return i;
    };
    std::size_t from = start_of(static_cast<std::size_t>(column));
    return line.substr(from, start_of(static_cast<std::size_t>(column) + n) - from);
}

}  // namespace krv::test::ar
