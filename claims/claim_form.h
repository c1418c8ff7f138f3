#pragma once
// What a finished claim becomes: the 57 lines of the claim form (printed at once or saved in
// BILLINS.DAT), the entry of the billing report (FORMPRNT.DAT) and the charge transactions
// (ARTRANS.DAT). Each is built from the claim alone, so that a test compares it byte for byte.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "claims/claim.h"
#include "runtime/print_file.h"

namespace krv {

inline constexpr int FORM_LINES = 57;
using FormImage = std::array<std::string, FORM_LINES>;  // 80 characters each

// Printed at once, a service line shows its procedure and fee whenever it has a date or a fee;
// saved, only a line with both a date and a fee shows date, procedure and fee.
enum class FormUse { print_now, save };

// The form image. The dentist's lines and numbers are filled in only for an office whose forms
// are not pre-printed with its name (the answer "N").
FormImage form_image(const Claim& claim, FormUse use, bool fill_in_dentist);

// The form on the printer: the first line on the first print line, a blank line where the form
// has a gap (seven after line 16), line 57 followed by a page eject. Returns the printer's
// first failed write.
Status print_form(PrintFile& printer, const FormImage& image);

// The saved form: 57 records of 80 characters back to back, written to BILLINS.DAT as one.
std::string saved_form(const FormImage& image);

// The billing report entry: chart, name, carrier line 1 and the total fee, 80 characters.
std::string billing_entry(const Claim& claim);

// One charge per service line with a fee, in line order, as ARTRANS.DAT records back to back.
// A line without a service date is charged on `today` (YYMMDD): a charge dated 000000 would
// take the place of the account header in the bill file.
std::string charge_records(const Claim& claim, std::string_view today);

// Fee and total as the form prints them: "ZZZZZ.99".
std::string form_fee(std::int64_t cents);

}  // namespace krv
