#pragma once
// What the accounts receivable tests share: bill file records built field by field, and the
// text of a screen by line and column.
#include <cstdint>
#include <string>
#include <string_view>

#include "data/codec.h"
#include "data/layouts.h"
#include "runtime/terminal.h"

namespace krv::test::ar {

// An account header: the balance brought forward and its aged parts.
inline std::string account_header(std::string_view chart, std::int64_t prev, std::int64_t over_30 = 0,
                                  std::int64_t over_60 = 0, std::int64_t over_90 = 0) {
    std::string r = new_account_header(chart);
    put_signed(r, BILL_PREV_BALANCE, prev);
    put_signed(r, BILL_OVER_30, over_30);
    put_signed(r, BILL_OVER_60, over_60);
    put_signed(r, BILL_OVER_90, over_90);
    return r;
}

// An account trailer as the posting run leaves it: the three unused amounts zero.
inline std::string account_trailer(std::string_view chart, std::int64_t balance = 0, std::int64_t min_due = 0) {
    std::string r = new_account_trailer(chart);
    put_signed(r, BILL_BALANCE, balance);
    put_signed(r, BILL_MIN_DUE, min_due);
    return r;
}

inline std::string file_trailer(std::int64_t charges, std::int64_t payments, std::int64_t ins_charges,
                                std::int64_t ins_payments, std::int64_t adjustments) {
    std::string r = new_file_trailer();
    put_signed(r, BILL_TOT_CHARGES, charges);
    put_signed(r, BILL_TOT_PAYMENTS, payments);
    put_signed(r, BILL_TOT_INS_CHARGES, ins_charges);
    put_signed(r, BILL_TOT_INS_PAYMENTS, ins_payments);
    put_signed(r, BILL_TOT_ADJUSTMENTS, adjustments);
    return r;
}

// A transaction record of an account, dated 261210, of the account's own patient, number
// "00000", direct patient business.
inline std::string bill_transaction(std::string_view chart, char type, std::string_view seq, std::int64_t amount) {
    std::string r = blank_record(BILL_LENGTH);
    put(r, BILL_KEY, std::string(chart) + "261210" + type + std::string(seq));
    put(r, BILL_PATIENT_CHART, chart);
    put(r, BILL_NUMBER, "00000");
    put_signed(r, BILL_AMOUNT, amount);
    put(r, BILL_BILLED_INS, "0");
    return r;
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
        for (std::size_t c = 1; c < col && i < line.size(); ++c)
            do ++i; while (i < line.size() && (static_cast<unsigned char>(line[i]) & 0xC0) == 0x80);
        return i;
    };
    std::size_t from = start_of(static_cast<std::size_t>(column));
    return line.substr(from, start_of(static_cast<std::size_t>(column) + n) - from);
}

}  // namespace krv::test::ar
