#pragma once
// Numeric edit masks of screens and reports, as pictures:
//   9  a digit, always shown
//   Z  a digit, a leading zero shown as a space
//   $  floating currency sign: the "$" stands right before the first significant digit (or
//      before the point when there is none); the first "$" of the picture is only room for it
//   ,  a comma, shown only after a significant digit (else a space, or "$"-floating space)
//   .  the decimal point
//   -  trailing sign: "-" for a negative non-zero value, else a space
// The value counts in units of the picture's last decimal; digits above the picture are lost.
//   edit(123456, "ZZ,ZZZ.99-") == " 1,234.56 "     edit(-50, "ZZ,ZZZ.99-") == "      .50-"
//   edit(-250000, "$$$,$$$.99-") == " $2,500.00-"   edit(0, "$$$,$$$.99-") == "      $.00 "
//   edit(123, "ZZZZZ9") == "   123"
#include <cstdint>
#include <string>
#include <string_view>

namespace krv {

std::string edit(std::int64_t value, std::string_view picture);
// The same written over picture.size() characters at out, for lines built in place.
void edit_into(std::int64_t value, std::string_view picture, char* out);

// A telephone number of 10 digits (area code, exchange, line) in the mask "(   )    -    ":
// "5035550137" -> "(503) 555-0137". Callers that show no number for all zeros test that first.
std::string edit_phone(std::string_view ten_digits);

}  // namespace krv
