/*
 * Turns a number into fixed-width text by walking a picture twice: scan counts the digit
 * positions, then edit_into spends one digit of the zero-filled value on each while it decides
 * where leading zeros end. edit only allocates the string and hands it to edit_into. Both passes
 * must agree on which characters are digit positions, or digits land under the wrong ones.
 */
#include "data/edit.h"

#include <cstdint>

#include "data/codec.h"

namespace krv {
namespace {

constexpr int MAX_PICTURE_DIGITS = 32;

struct Picture {
    int digits = 0;  // digit positions (9, Z and every "$" after the first)
    std::size_t first_dollar = std::string_view::npos;
};

Picture scan(std::string_view picture) {
    Picture p;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        char c = picture[i];
        if (c == '$' && p.first_dollar == std::string_view::npos) {
            p.first_dollar = i;
        } else if (c == '9' || c == 'Z' || c == '$') {
            ++p.digits;
        }
    }
    return p;
}

}  // namespace

std::string edit(std::int64_t value, std::string_view picture) {
    std::string out(picture.size(), ' ');
    edit_into(value, picture, out.data());
    return out;
}

void edit_into(std::int64_t value, std::string_view picture, char* out) {
    const Picture p = scan(picture);
    const std::int64_t kept = truncate_digits(value, p.digits);
    // The sign is taken from what is left after the cut, so -100 in a two-digit picture becomes 0
    // and shows no minus.
    const bool negative = kept < 0;
    // The digits of the value, zero-filled to the picture's digit positions; reports edit an
    // amount for every line, so they are made in place.
    char digits[MAX_PICTURE_DIGITS];
    std::string long_digits;
    char* d = digits;
    if (p.digits > MAX_PICTURE_DIGITS) {
        long_digits = encode_unsigned(kept, static_cast<std::size_t>(p.digits));
        d = long_digits.data();
    } else {
        // Negating as unsigned also holds for the lowest 64-bit value, whose magnitude does not
        // fit in int64_t.
        std::uint64_t magnitude = negative ? 0 - static_cast<std::uint64_t>(kept) : static_cast<std::uint64_t>(kept);
        for (int i = p.digits; i-- > 0; magnitude /= 10) d[i] = static_cast<char>('0' + magnitude % 10);
    }

    for (std::size_t i = 0; i < picture.size(); ++i) out[i] = ' ';
    std::size_t next_digit = 0;
    bool significant = false;
    bool dollar_placed = p.first_dollar == std::string_view::npos;
    std::size_t dollar_room = std::string::npos;  // the last suppressed place of the "$" run

    auto begin_significance = [&](std::size_t at) {
        // The "$" goes back into the last place passed over: 50000 in "$$$,$$$.99-" gives the
        // digits 0050000, the room moves over the comma to place 3, and the 5 at place 4 yields "
        // $500.00 ".
        if (!dollar_placed && dollar_room != std::string::npos && at > dollar_room) out[dollar_room] = '$';
        dollar_placed = true;
        significant = true;
    };

    for (std::size_t i = 0; i < picture.size(); ++i) {
        const char c = picture[i];
        if (c == '$' && i == p.first_dollar) {
            dollar_room = i;
        } else if (c == '9' || c == 'Z' || c == '$') {
            const char digit = d[next_digit++];
            if (!significant && (c == '9' || digit != '0')) begin_significance(i);
            if (significant) {
                out[i] = digit;
            } else if (c == '$') {
                dollar_room = i;
            }
        } else if (c == ',') {
            if (significant) {
                out[i] = ',';
            } else if (!dollar_placed && dollar_room != std::string::npos) {
                dollar_room = i;
            }
        } else if (c == '.') {
            if (!significant) begin_significance(i);
            out[i] = '.';
        } else if (c == '-') {
            out[i] = negative ? '-' : ' ';
        } else {
            out[i] = c;
        }
    }
}

std::string edit_phone(std::string_view ten_digits) {
    // Text past ten characters is dropped and a short number is filled with spaces on the right,
    // so the substr calls below stay in range.
    std::string digits(ten_digits.substr(0, 10));
    digits.resize(10, ' ');
    return "(" + digits.substr(0, 3) + ") " + digits.substr(3, 3) + "-" + digits.substr(6, 4);
}

}  // namespace krv
