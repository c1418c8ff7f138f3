#pragma once
// What the accounts receivable tests share: bill file records by their amounts, and the text of
// a screen by line and column.
#include <cstdint>
#include <string>
#include <string_view>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/records.h"
#include "runtime/terminal.h"

namespace krv::test::ar {

// An account header: the balance brought forward and its aged parts.
inline std::string account_header(std::string_view chart, std::int64_t prev, std::int64_t over_30 = 0,
                                  std::int64_t over_60 = 0, std::int64_t over_90 = 0) {
    return account_header_record(chart, {prev, over_30, over_60, over_90});
}

// An account trailer as the posting run leaves it: the three unused amounts zero.
inline std::string account_trailer(std::string_view chart, std::int64_t balance = 0, std::int64_t min_due = 0) {
    return account_trailer_record(chart, {balance, min_due});
}

inline std::string file_trailer(std::int64_t charges, std::int64_t payments, std::int64_t ins_charges,
                                std::int64_t ins_payments, std::int64_t adjustments) {
    return file_trailer_record({charges, payments, ins_charges, ins_payments, adjustments});
}

// A transaction record of an account, dated 261210, of the account's own patient, number
// "00000", direct patient business.
inline std::string bill_transaction(std::string_view chart, char type, std::string_view seq, std::int64_t amount) {
    const std::string c(chart);
    return bill_transaction_record(transaction_record({c, "261210", type, c, "00000", amount, '0'}), seq);
}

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
