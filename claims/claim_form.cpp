/*
 * Lays a claim out as the lines of the printed form and derives from the same claim the texts that
 * are filed. form_image starts from blank lines and places each item at its fixed line and column;
 * print_form sends that image to the printer, and saved_form joins it into one block.
 * billing_entry and charge_records read the claim directly and do not need the image. The layout
 * relies on the claim's items having their full lengths, since boxes, dates and numbers are picked
 * out by position.
 */
#include "claims/claim_form.h"

#include <tuple>

#include "data/codec.h"
#include "data/edit.h"
#include "data/layouts.h"
#include "data/record.h"
#include "data/records.h"
#include "runtime/form.h"
#include "runtime/report.h"

namespace krv {

namespace {

// Month, day and year of a YYMMDD date.
std::string_view month_of(std::string_view yymmdd) { return yymmdd.substr(2, 2); }
std::string_view day_of(std::string_view yymmdd) { return yymmdd.substr(4, 2); }
std::string_view year_of(std::string_view yymmdd) { return yymmdd.substr(0, 2); }
// A month with its leading zero printed as a space.
std::string month_without_zero(std::string_view yymmdd) {
    // "630917" gives " 9", while a month such as "12" stays as it is.
    std::string m(month_of(yymmdd));
    if (m[0] == '0') m[0] = ' ';
    return m;
}
// Six zeros are how a claim holds a date that was not given.
bool is_zero_date(std::string_view yymmdd) { return yymmdd == "000000"; }
// A two-digit count with leading zeros as spaces, blank when zero.
std::string count_shown(int count) { return zero_suppressed(count, Shape{2}); }

// n is a position in the box string; for relationships it is the Relation value, so " X  " has its
// mark at spouse.
char box(std::string_view boxes, int n) { return boxes[static_cast<std::size_t>(n)]; }
std::string one(char c) { return std::string(1, c); }

// Takes nine digits without hyphens and fills eleven columns: at column 29, 123456789 becomes
// 123-45-6789 in columns 29 to 39.
void put_ssn(std::string& line, int column, std::string_view ssn) {
    place(line, column, ssn.substr(0, 3));
    place(line, column + 3, "-");
    place(line, column + 4, ssn.substr(3, 2));
    place(line, column + 6, "-");
    place(line, column + 7, ssn.substr(5, 4));
}

// The NO and YES boxes at columns 52 and 54, the text at text_column.
void put_question(std::string& line, std::string_view no_yes, int text_column, std::string_view text) {
    place(line, 52, one(no_yes[0]));
    place(line, 54, one(no_yes[1]));
    place(line, text_column, text);
}

void put_date_if_set(std::string& line, int column, std::string_view yymmdd) {
    if (!is_zero_date(yymmdd)) place(line, column, mm_dd_yy(yymmdd));
}

// Tooth, surface and description appear whenever there is a description; date, procedure and fee
// follow under a rule that depends on the use. For print_now a date or a fee is enough, otherwise
// both are needed. A line with a fee but no date thus prints its procedure and fee for print_now,
// and stops after the description for the other use.
std::string service_line(const ServiceLine& s, FormUse use) {
    std::string line = blank_line();
    if (is_blank(s.description)) return line;
    place(line, 15, s.tooth);
    place(line, 19, s.surface);
    place(line, 24, s.description);
    bool with_date = s.has_date(), with_fee = s.fee != 0;
    bool shown = use == FormUse::print_now ? (with_date || with_fee) : (with_date && with_fee);
    if (!shown) return line;
    // Placed as keyed: this date is month, day, year, not the YYMMDD order that mm_dd_yy is given
    // elsewhere here.
    if (with_date) place(line, 51, s.date);
    place(line, 58, s.procedure);
    place(line, 63, form_fee(s.fee));
    return line;
}

// Lines followed by two line feeds (the form's blank line after them), and line 16 by seven.
int feeds_after(int line) {
    // print_form steps over the lines that the extra feeds stand for: 4, 7, 11, 14, 17 to 22, 26,
    // 28, 30 and 32. An item placed on one of them would be in the saved form but not on paper, so
    // this table and form_image must change together.
    switch (line) {
        case 3:
        case 6:
        case 10:
        case 13:
        case 25:
        case 27:
        case 29:
        case 31: return 2;
        case 16: return 7;
        default: return 1;
    }
}

}  // namespace

// Eight characters, wide enough for the total's limit: 9999999 cents gives 99999.99, and 4500
// gives 45.00 behind three spaces.
std::string form_fee(std::int64_t cents) { return edit(cents, "ZZZZZ.99"); }

FormImage form_image(const Claim& c, FormUse use, bool fill_in_dentist) {
    FormImage image;
    image.fill(blank_line());
    // Takes the form's line numbers, which count from 1.
    auto line = [&](int n) -> std::string& { return image[static_cast<std::size_t>(n - 1)]; };

    place(line(1), 41, c.carrier[0]);
    place(line(2), 1, c.estimate);
    place(line(2), 41, c.carrier[1]);
    place(line(3), 1, c.actual);
    place(line(3), 41, c.carrier[2]);

    place(line(5), 28, one(box(c.relation, self)));
    place(line(5), 34, one(box(c.relation, child)));
    place(line(6), 1, c.patient_name);
    place(line(6), 28, one(box(c.relation, spouse)));
    place(line(6), 34, one(box(c.relation, other)));
    place(line(6), 44, one(c.sex[0]));
    place(line(6), 46, one(c.sex[1]));
    place(line(6), 49, month_of(c.birth));
    place(line(6), 53, day_of(c.birth));
    place(line(6), 57, year_of(c.birth));
    place(line(6), 61, c.school);

    place(line(8), 1, c.subscriber_name.substr(0, 26));
    place(line(8), 69, c.group);
    place(line(9), 1, c.subscriber_address.substr(0, 26));
    place(line(9), 55, c.employer);
    // The cut keeps the 40-character city clear of the number that starts at column 29.
    place(line(10), 1, c.subscriber_city.substr(0, 26));
    put_ssn(line(10), 29, c.subscriber_ssn);
    place(line(10), 42, month_without_zero(c.subscriber_birth));
    place(line(10), 46, day_of(c.subscriber_birth));
    place(line(10), 50, year_of(c.subscriber_birth));
    // Cut from 27 to 26 characters, so that it ends at column 80.
    place(line(10), 55, c.employer_address.substr(0, 26));

    place(line(12), 5, c.dental_plan);
    // With 22 characters the carrier ends at column 47, ahead of the group in 49 to 58 and the
    // employer from 59 on.
    place(line(12), 26, c.other_carrier[0].substr(0, 22));
    place(line(12), 59, c.other_employer[0]);
    place(line(13), 5, c.medical_plan);
    place(line(13), 26, c.other_carrier[1].substr(0, 22));
    place(line(13), 49, c.other_group);
    place(line(13), 59, c.other_employer[1]);

    place(line(15), 60, one(box(c.other_relation, self)));
    place(line(15), 66, one(box(c.other_relation, child)));
    place(line(16), 1, c.other_name.substr(0, 25));
    // A number starting with 000 counts as not given, and a birth month of 00 likewise, so these
    // columns stay blank instead of showing zeros.
    if (c.other_ssn.substr(0, 3) != "000") put_ssn(line(16), 29, c.other_ssn);
    if (month_of(c.other_birth) != "00") {
        place(line(16), 43, month_without_zero(c.other_birth));
        place(line(16), 47, day_of(c.other_birth));
        place(line(16), 51, year_of(c.other_birth));
    }
    place(line(16), 60, one(box(c.other_relation, spouse)));
    place(line(16), 66, one(box(c.other_relation, other)));

    if (fill_in_dentist) {
        place(line(23), 1, c.dentist[0].substr(0, 39));
        place(line(25), 1, c.dentist[1].substr(0, 39));
        place(line(27), 1, c.dentist[2].substr(0, 39));
        place(line(29), 1, c.taxpayer);
        place(line(29), 15, c.licence);
        place(line(29), 28, c.phone.substr(0, 3));
        place(line(29), 32, c.phone.substr(3, 3));
        place(line(29), 36, c.phone.substr(6, 4));
    }
    put_question(line(23), c.occupational, 56, c.occupational_text);
    put_question(line(24), c.auto_accident, 56, c.auto_text);
    put_question(line(25), c.other_accident, 56, c.other_accident_text);
    put_question(line(27), c.other_plan, 56, c.other_plan_text);
    // The reason ends at column 71, just clear of the date at 73.
    put_question(line(29), c.prosthesis, 57, c.replacement_reason);
    put_date_if_set(line(29), 73, c.prior_placement);

    put_date_if_set(line(31), 1, c.first_visit);
    place(line(31), 11, one(box(c.place, 0)));
    place(line(31), 15, one(box(c.place, 1)));
    place(line(31), 18, one(box(c.place, 2)));
    place(line(31), 21, one(box(c.place, 3)));
    place(line(31), 34, one(c.radiographs[0]));
    place(line(31), 36, one(c.radiographs[1]));
    place(line(31), 38, count_shown(c.radiograph_count));
    place(line(31), 52, one(c.orthodontics[0]));
    place(line(31), 54, one(c.orthodontics[1]));
    put_date_if_set(line(31), 62, c.appliances_placed);
    place(line(31), 75, count_shown(c.months_remaining));

    for (int i = 0; i < SERVICE_LINES; ++i) line(36 + i) = service_line(c.lines[static_cast<std::size_t>(i)], use);
    // The claim's own total, not a sum of the fees shown above it.
    place(line(57), 63, form_fee(c.total));
    return image;
}

// The status of each single write is dropped; the caller learns of trouble from the printer's
// first_failure at the end. The last line is written outside the loop with no feed, because the
// eject follows it.
Status print_form(PrintFile& printer, const FormImage& image) {
    // A line followed by more than one feed stands for the blank lines after it too.
    for (int n = 1; n < FORM_LINES; n += feeds_after(n))
        std::ignore = printer.write_before(feeds_after(n), image[static_cast<std::size_t>(n - 1)]);
    std::ignore = printer.write_before(0, image[FORM_LINES - 1]);
    std::ignore = printer.eject();
    return printer.first_failure();
}

// Holds every line of the image without separators, including the blank ones that print_form
// replaces by feeds.
std::string saved_form(const FormImage& image) {
    std::string block;
    block.reserve(FORM_LINES * CLAIM_WORK_LENGTH);
    for (const std::string& line : image) block += line;
    return block;
}

std::string billing_entry(const Claim& c) {
    std::string entry = blank_record(CLAIM_WORK_LENGTH);
    put(entry, Field{1, 6}, c.chart);
    put(entry, Field{11, 25}, c.patient_name);
    put(entry, Field{39, 30}, c.carrier[0]);
    // The picture has nine characters, as many as the field. A zero total shows as 0.00 here.
    put(entry, Field{72, 9}, edit(c.total, "ZZ,ZZ9.99"));
    return entry;
}

// Gives one record for each line with a fee, joined without separators, and an empty string when
// no line has one. The description is not looked at, unlike in service_line. today must already be
// YYMMDD, as it goes in unchanged for a line without a date; a keyed 031526 becomes 260315.
std::string charge_records(const Claim& c, std::string_view today) {
    std::string records;
    for (const ServiceLine& s : c.lines) {
        if (s.fee == 0) continue;
        // keyed month, day, year -> year, month, day
        std::string date = s.has_date() ? s.date.substr(4, 2) + s.date.substr(0, 4) : std::string(today);
        // The charge is billed to the account, while patient_chart keeps whose treatment it was;
        // the two may differ.
        records += transaction_record({.bill_chart = c.account,
                                       .date = date,
                                       .type = '1',
                                       .patient_chart = c.chart,
                                       .number = s.procedure,
                                       .amount = s.fee,
                                       .billed_ins = 'Y'});
    }
    return records;
}

}  // namespace krv
