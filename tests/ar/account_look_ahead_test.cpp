#include "ar/account_look_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "tests/ar/posting_fixture.h"

namespace krv::test {
namespace {

using namespace posting_fixture;

std::string chart_of(int n) { return encode_unsigned(n + 1, 6); }

bool eventually(const std::function<bool()>& done) {
    for (auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20); std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(std::chrono::milliseconds(1)))
        if (done()) return true;
    return false;
}

void chart_as_line(const Transaction& t, char* line) {
    std::memset(line, ' ', REPORT_WIDTH);
    std::memcpy(line, t.bill_chart.data(), t.bill_chart.size());
}

// A run that comes to each account only once it is read finds every account read ahead, far
// past the readers' window of accounts: a reader that has filled the window goes on as the run
// makes room. Every account has its bill records and one transaction; every other one wants
// its patient dates (its holder is on file from account 1000 on no more).
TEST(AccountLookAhead, KeepsAheadOfTheRunAndReadsWhatTheRunWouldRead) {
    constexpr int ACCOUNTS = 1200;
    TempDir dir;
    init_dir(dir.path());
    std::vector<std::string> bill;
    std::vector<Patient> patients;
    posting::Transactions transactions;
    std::vector<posting::AccountToRead> accounts;
    for (int n = 0; n < ACCOUNTS; ++n) {
        std::string chart = chart_of(n);
        if (n % 3 != 2) bill.insert(bill.end(), {account_header(chart, n), account_trailer(chart, n)});
        if (n < 1000) patients.push_back({chart, "261204", "261101"});
        transactions.bytes += tran(chart, "261221", '1', chart, "00330", 100 + n, n % 2 ? 'Y' : ' ');
        accounts.push_back({chart, n % 2 == 1, std::size_t(n), std::size_t(n) + 1});
    }
    bill.push_back(file_trailer(0, 0, 0, 0, 0));
    load(dir / "ARBILL.DAT", bill);
    load_patients(dir, patients);

    posting::AccountLookAhead ahead(dir.path(), transactions, &chart_as_line, accounts, true, true);
    for (int n = 0; n < ACCOUNTS; ++n) {
        ASSERT_TRUE(eventually([&] { return ahead.has_read(n); })) << "account " << n << " is never read";
        posting::AccountReads* reads = ahead.account(n);
        ASSERT_NE(reads, nullptr) << n;
        std::string chart = chart_of(n);
        EXPECT_EQ(reads->chart, chart);
        EXPECT_EQ(reads->header.text(), n % 3 == 2 ? "23" : "00") << n;
        EXPECT_EQ(reads->trailer.text(), n % 3 == 2 ? "23" : "00") << n;
        if (n % 3 != 2) {
            EXPECT_EQ(reads->trailer_record, account_trailer(chart, n)) << n;
        }
        ASSERT_EQ(reads->transactions.size(), 1u);
        ASSERT_TRUE(reads->transactions[0].transaction);
        EXPECT_EQ(reads->transactions[0].transaction->amount, 100 + n);
        EXPECT_EQ(std::string(reads->transactions[0].line.data(), 6), chart);
        EXPECT_EQ(reads->patient_looked_up, n % 2 == 1) << n;
        if (!reads->patient_looked_up) continue;
        EXPECT_EQ(reads->patient.result, n < 1000 ? PatientLookup::found : PatientLookup::not_on_file) << n;
        if (n < 1000) {
            EXPECT_EQ(reads->patient.number, std::uint32_t(n) + 2);
        }
    }
}

}  // namespace
}  // namespace krv::test
