// Record builders and decoders: the bytes each builder writes, and what each decoder makes of
// good, negative and damaged amounts.
#include <gtest/gtest.h>

#include <string>

#include "data/records.h"

namespace krv {
namespace {

std::string spaces(std::size_t n) { return std::string(n, ' '); }

// A transaction is 33 characters: bill chart 6, date 6, type 1, patient chart 6, number 5, amount
// 8 and the billed flag 1. The second record shows a negative amount, with -1250 written as
// "0000125p".
TEST(Records, TransactionBytesAndWhatIsReadBack) {
    EXPECT_EQ(transaction_record({"000123", "261210", '1', "000124", "01110", 4500, '0'}), "000123"
                                                                                           "261210"
                                                                                           "1"
                                                                                           "000124"
                                                                                           "01110"
                                                                                           "00004500"
                                                                                           "0");
    EXPECT_EQ(transaction_record({"000123", "261215", '3', "000123", "00000", -1250, '0'}), "000123"
                                                                                            "261215"
                                                                                            "3"
                                                                                            "000123"
                                                                                            "00000"
                                                                                            "0000125p"
                                                                                            "0");

    // The patient chart has leading spaces and the amount ends in q, a negative 1: 1200 followed
    // by 1 gives -12001.
    std::string record = "000123"
                         "261208"
                         "1"
                         "   124"
                         "02750"
                         "0001200q"
                         "Y";
    std::optional<Transaction> t = decode_transaction(record);
    // Asserted before the checks below, which read through the optional.
    ASSERT_TRUE(t);
    EXPECT_EQ(t->bill_chart, "000123");
    EXPECT_EQ(t->date, "261208");
    EXPECT_EQ(t->type, '1');
    EXPECT_EQ(t->patient_chart, "   124");
    EXPECT_EQ(t->patient_chart_number, 124);  // spaces count as zeros in the patient chart
    EXPECT_EQ(t->bill_chart_number, 123);
    EXPECT_EQ(t->number, "02750");
    EXPECT_EQ(t->amount, -12001);
    EXPECT_EQ(t->billed_ins, 'Y');
    // The original bytes travel with the decoded fields, so the padded chart isn't normalised
    // there.
    EXPECT_EQ(t->record, record);

    // Offsets count from 0 and each replacement is as long as its field, so the record keeps its
    // length and only the content is bad. Spaces inside the bill chart are refused, unlike those
    // in the patient chart above.
    struct Damaged {
        const char* what;
        std::size_t at;
        std::string bytes;
    } damaged[] = {
        {"bill chart", 0, "00 123"}, {"date", 6, "26121X"},    {"patient chart", 13, "00012A"},
        {"amount", 24, "00A01200"},  {"sign", 24, "0001200z"}, {"amount of spaces", 24, spaces(8)},
    };
    for (const Damaged& d : damaged) {
        SCOPED_TRACE(d.what);
        // Each case starts from a fresh copy of the good record, so one kind of damage can't hide
        // behind another.
        std::string bad = record;
        bad.replace(d.at, d.bytes.size(), d.bytes);
        EXPECT_EQ(decode_transaction(bad), std::nullopt);
    }
}

TEST(Records, AccountHeaderBytesRewriteAndDamagedParts) {
    // The header is 60 characters: the chart, nine zeros, four amounts of 8 and 13 spaces.
    EXPECT_EQ(account_header_record("000123"), "000123000000000" + std::string(32, '0') + spaces(13));
    // The previous balance is the sum of the three aged parts: 500 + 0 - 1750 = -1250, written
    // first as "0000125p".
    EXPECT_EQ(account_header_record("000123", aged_balance(500, 0, -1750)), "000123000000000"
                                                                            "0000125p"
                                                                            "00000500"
                                                                            "00000000"
                                                                            "0000175p" +
                                                                                spaces(13));

    // positions 48-56 stay as read, 57-60 become spaces
    std::string read = account_header_record("000456", {100, 100, 0, 0});
    read.replace(47, 13, "ABCDEFGHIJKLM");
    EXPECT_EQ(rewritten_account_header(read, {-1, 2, 3, -4}), "000456000000000"
                                                              "0000000q"
                                                              "00000002"
                                                              "00000003"
                                                              "0000000t"
                                                              "ABCDEFGHI" +
                                                                  spaces(4));

    // whole() gives a value only when all four amounts can be read, so it is asserted before its
    // members are used.
    DecodedAccountHeader whole = decode_account_header(account_header_record("000123", {-1250, 500, 0, -1750}));
    ASSERT_TRUE(whole.whole());
    EXPECT_EQ(whole.whole()->prev_balance, -1250);
    EXPECT_EQ(whole.whole()->over_90, -1750);

    std::string bad_balance = account_header_record("000123", {10, 10, 0, 0});
    // Offset 22 is the last digit of the previous balance, where z is no valid sign digit. The
    // other amounts are decoded on their own and stay usable.
    bad_balance[22] = 'z';
    DecodedAccountHeader decoded = decode_account_header(bad_balance);
    EXPECT_EQ(decoded.prev_balance, std::nullopt);
    EXPECT_TRUE(decoded.aged_parts_whole());  // the aging report needs only these
    EXPECT_EQ(decoded.whole(), std::nullopt);

    std::string bad_part = account_header_record("000123", {10, 10, 0, 0});
    // Offset 35 lies in the third amount, one of the aged parts. The previous balance is still
    // read as 10.
    bad_part[35] = ' ';
    EXPECT_FALSE(decode_account_header(bad_part).aged_parts_whole());
    EXPECT_EQ(decode_account_header(bad_part).prev_balance, 10);
}

TEST(Records, BillTransactionKeepsTheTransactionBytes) {
    // a negative zero is moved as it stands, not made positive
    const std::string transaction = "000123"
                                    "261210"
                                    "2"
                                    "000124"
                                    "00415"
                                    "0000000p"
                                    "Y";
    // The two-digit sequence goes in after the type, at offset 13, and pushes the rest of the
    // transaction along by two. The 35 characters are then padded with 25 spaces to 60.
    const std::string posted = bill_transaction_record(transaction, "07");
    EXPECT_EQ(posted, "000123"
                      "261210"
                      "2"
                      "07"
                      "000124"
                      "00415"
                      "0000000p"
                      "Y" +
                          spaces(25));

    // A record built and posted with sequence 01 is decoded again, so the reader must step over
    // the inserted sequence to find the amount.
    std::optional<TransactionFields> read = decode_bill_transaction(
        bill_transaction_record(transaction_record({"000123", "261210", '3', "000123", "00000", -500, '0'}), "01"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->bill_chart, "000123");
    EXPECT_EQ(read->type, '3');
    EXPECT_EQ(read->amount, -500);

    std::string damaged = posted;
    // The amount starts at offset 26 here, two later than in the plain transaction.
    damaged.replace(26, 8, "00005X00");
    EXPECT_EQ(decode_bill_transaction(damaged), std::nullopt);
}

TEST(Records, TrailersBytesAndTotals) {
    // Nine nines follow the chart where the header has zeros. The amounts not given are written as
    // zeros, and five spaces bring the record to 60 characters.
    EXPECT_EQ(account_trailer_record("000123", {9500, -100}), "000123999999999"
                                                              "00009500"
                                                              "0000010p" +
                                                                  std::string(24, '0') + spaces(5));
    EXPECT_EQ(decode_account_trailer(account_trailer_record("000123", {-9500})).balance, -9500);
    std::string bad = account_trailer_record("000123");
    // Spoils the last digit of the balance. Only that amount is lost, and min_due is still read.
    bad[22] = 'z';
    EXPECT_EQ(decode_account_trailer(bad).balance, std::nullopt);
    EXPECT_EQ(decode_account_trailer(bad).min_due, 0);

    // Fifteen nines replace the chart and the marker, then come five totals of 8 digits in the
    // order of the struct. The -2 ends in r, the negative 2.
    const FileTotals totals{4500, 100, 0, 12000, -2};
    std::string trailer = file_trailer_record(totals);
    EXPECT_EQ(trailer, "999999999999999"
                       "00004500"
                       "00000100"
                       "00000000"
                       "00012000"
                       "0000000r" +
                           spaces(5));
    trailer.replace(55, 5, "  X  ");
    // Totals are replaced in place: an empty FileTotals zeroes the 40 digits and leaves the nines
    // in front alone.
    put_file_totals(trailer, {});
    EXPECT_EQ(trailer, "999999999999999" + std::string(40, '0') + "  X  ");  // 56-60 kept
    std::optional<FileTotals> read = decode_file_trailer(file_trailer_record(totals));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->ins_payments, 12000);
    EXPECT_EQ(read->adjustments, -2);
    std::string damaged = file_trailer_record(totals);
    // Offset 40 falls in the fourth total. One unreadable total rejects the whole trailer, unlike
    // an account header or trailer, whose amounts are decoded one by one.
    damaged[40] = ' ';
    EXPECT_EQ(decode_file_trailer(damaged), std::nullopt);
}

// For charges and payments the billed flag picks the side: '0' and a space go to the direct
// totals, 'Y' and 'N' to the insurance ones. Type 3 goes to adjustments even with 'Y', and type 4
// changes no total.
TEST(Records, EachTransactionGoesToTheTotalOfItsTypeAndBusiness) {
    struct Case {
        char type, billed_ins;
        std::int64_t FileTotals::*total;  // nullptr: in no total
    } cases[] = {
        {'1', '0', &FileTotals::direct_charges},
        {'1', ' ', &FileTotals::direct_charges},
        {'1', 'Y', &FileTotals::ins_charges},
        {'2', '0', &FileTotals::direct_payments},
        {'2', 'N', &FileTotals::ins_payments},
        {'3', 'Y', &FileTotals::adjustments},
        {'4', '0', nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((std::string{c.type, c.billed_ins}));
        FileTotals totals;
        totals.add(c.type, c.billed_ins, -1234);
        // All five totals are checked each time, so an amount added to a second total as well
        // would show.
        for (auto member : {&FileTotals::direct_charges, &FileTotals::direct_payments, &FileTotals::ins_charges,
                            &FileTotals::ins_payments, &FileTotals::adjustments})
            EXPECT_EQ(totals.*member, member == c.total ? -1234 : 0);
    }
    // a total keeps the 8 digits of a file amount
    FileTotals totals{99999999, 0, 0, 0, -99999999};
    // 99999999 + 2 is 100000001, and its low eight digits leave 1.
    totals.add('1', '0', 2);
    // Adding one set of totals to another cuts the digits as well: -99999999 - 3 is -100000002,
    // which leaves -2.
    totals.add(FileTotals{0, 0, 0, 0, -3});
    EXPECT_EQ(totals.direct_charges, 1);
    EXPECT_EQ(totals.adjustments, -2);
    EXPECT_EQ(file_amount(-123456789), -23456789);
}

// Only a few patient fields are filled, so the checks by offset show where each one lands, and the
// tail after the last payment date must be blank.
TEST(Records, PatientIndexReferenceRecords) {
    PatientFields p;
    p.last_name = "DOE";
    p.chart = "000123";
    p.recall_dates[8] = "261201";
    p.last_payment_date = "261204";
    const std::string patient = patient_record(p);
    // Asserted first, because substr throws when its start lies beyond the end of a shorter
    // record.
    ASSERT_EQ(patient.size(), PATIENT_LENGTH);
    EXPECT_EQ(patient.substr(0, 20), "DOE" + spaces(17));
    EXPECT_EQ(patient.substr(105, 6), "000123");
    EXPECT_EQ(patient.substr(431, 6), "261201");
    EXPECT_EQ(patient.substr(478, 6), "261204");
    EXPECT_EQ(patient.find_first_not_of(' ', 484), std::string::npos);

    EXPECT_EQ(chart_index_entry("000123", 42), "00012300042");
    EXPECT_EQ(name_index_entry("SMITH     J", "02", 7), "SMITH     J0200007");
    // The empty third field still takes its 24 spaces, and the two amounts are six digits wide,
    // not eight.
    EXPECT_EQ(procedure_record({"01100", "EXAM", "", 4500, 3200}), "01100"
                                                                   "EXAM" +
                                                                       spaces(20) + spaces(24) +
                                                                       "004500"
                                                                       "003200");
    // The header is a four-digit number and 133 spaces, 137 characters in all, the same length as
    // the company record below.
    EXPECT_EQ(company_header_record(6), "0006" + spaces(133));
    // the digits not given stay zeros
    EXPECT_EQ(company_record({.name = "HARBORLINE", .zip = "97931"}),
              "HARBORLINE" + spaces(102) + "97931" + std::string(14, '0') + spaces(6));
}

}  // namespace
}  // namespace krv
