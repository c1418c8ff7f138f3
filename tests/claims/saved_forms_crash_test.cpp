// The saved forms print (KRV01013) stopped dead before any one of its file operations, or with
// any one of them failing on a full disk: BILLINS.DAT and FORMPRNT.DAT each hold what they held
// or only their header, and a file is down to its header only once what it held is on LPT1
// whole. Run again, the run prints what is left and empties both.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "runtime/failure.h"
#include "runtime/fault_point.h"
#include "tests/claims/claim_office.h"
#include "tests/support/fault.h"

namespace krv {
namespace {

using namespace test::claims;
using test::read_bytes;
using test::TempDir;

const std::string HEADER = "HEADER" + std::string(74, ' ');

std::string padded(std::string text) {
    text.resize(80, ' ');
    return text;
}

void fill_office(const TempDir& dir) {
    std::vector<std::string> forms{HEADER}, entries{HEADER};
    for (int f = 1; f <= 2; ++f)
        for (int n = 1; n <= 57; ++n)
            forms.push_back(padded("FORM " + std::to_string(f) + " LINE " + std::to_string(n)));
    for (int n = 1; n <= 3; ++n) entries.push_back(padded(encode_unsigned(n, 6) + "    PATIENT " + std::to_string(n)));
    test::load(dir / SAVE_REPORT_FILE, forms);
    test::load(dir / SAVE_PRINT_FILE, entries);
}

// No alignment; the plain paper loaded; a key for a report's wait.
test::Run print_saved(const TempDir& dir) { return test::run_program(dir.path(), "KRV01013", "N{ENTER}x"); }

class SavedFormsCrash : public ::testing::Test {
protected:
    void SetUp() override {
        fill_office(office.dir);
        forms = read_bytes(office.dir / SAVE_REPORT_FILE);
        entries = read_bytes(office.dir / SAVE_PRINT_FILE);
        emptied = HEADER;
        TempDir dir;
        setup()(dir);
        test::Run run = print_saved(dir);
        ASSERT_EQ(run.last_program, "KRV01000") << run.final_screen;
        ASSERT_EQ(read_bytes(dir / SAVE_REPORT_FILE), emptied);
        ASSERT_EQ(read_bytes(dir / SAVE_PRINT_FILE), emptied);
        const std::string printed = read_bytes(dir / "LPT1");
        // the forms end on the page eject before the report's title
        const std::size_t title = printed.find("INSURANCE FORMS PRINTED");
        ASSERT_NE(title, std::string::npos);
        const std::size_t forms_end = printed.rfind('\f', title) + 1;
        forms_printed = printed.substr(0, forms_end);
        report_printed = printed.substr(forms_end);
        ASSERT_NE(forms_printed.find("FORM 2 LINE 57"), std::string::npos);
        ASSERT_NE(report_printed.find("PATIENT 3"), std::string::npos);
    }
    test::Setup setup() {
        return [this](const TempDir& dir) { test::copy_installation(office.dir, dir); };
    }
    // Each file as it was or emptied, and emptied only with its print whole on LPT1.
    void expect_emptied_only_after_printing(const TempDir& dir) {
        const std::string left_forms = read_bytes(dir / SAVE_REPORT_FILE),
                          left_entries = read_bytes(dir / SAVE_PRINT_FILE);
        const std::string printed = read_bytes(dir / "LPT1");
        EXPECT_TRUE(left_forms == forms || left_forms == emptied);
        EXPECT_TRUE(left_entries == entries || left_entries == emptied);
        if (left_forms == emptied) {
            EXPECT_TRUE(printed.starts_with(forms_printed)) << "forms emptied before they printed";
        }
        if (left_entries == emptied) {
            EXPECT_EQ(left_forms, emptied);
            EXPECT_TRUE(printed.ends_with(report_printed)) << "billing entries emptied before the report printed";
        }
    }

    ClaimOffice office;
    std::string forms, entries, emptied, forms_printed, report_printed;
};

bool note_of_printing(const TempDir& dir, std::string_view file) {
    return std::filesystem::exists(dir / ("." + std::string(file) + ".printed"));
}

// A note of what was printed beside a file that still holds it (a note beside the emptied
// file names what is gone).
bool printed_but_kept(const TempDir& dir, std::string_view file) {
    return note_of_printing(dir, file) && read_bytes(dir / file) != "HEADER" + std::string(74, ' ');
}

// Run again, the print asks about what the stopped run printed already ("N": not again), and
// prints the rest.
test::Run print_saved_again(const TempDir& dir) {
    const std::string forms_asked = printed_but_kept(dir, SAVE_REPORT_FILE) ? "N" : "";
    const std::string report_asked = printed_but_kept(dir, SAVE_PRINT_FILE) ? "N" : "";
    return test::run_program(dir.path(), "KRV01013", "N" + forms_asked + "{ENTER}" + report_asked + "x");
}

TEST_F(SavedFormsCrash, StoppedAtAnyFileOperationAFileIsEmptiedOnlyAfterItPrintedWhole) {
    int asked = 0;
    int points = test::for_each_stop(setup(), print_saved, [&](const TempDir& dir, const test::FaultAt&) {
        expect_emptied_only_after_printing(dir);
        const bool forms_left = read_bytes(dir / SAVE_REPORT_FILE) == forms;
        const bool entries_left = read_bytes(dir / SAVE_PRINT_FILE) == entries;
        const bool forms_noted = printed_but_kept(dir, SAVE_REPORT_FILE),
                   report_noted = printed_but_kept(dir, SAVE_PRINT_FILE);
        const std::size_t before = read_bytes(dir / "LPT1").size();
        test::Run again = print_saved_again(dir);
        EXPECT_EQ(again.last_program, "KRV01000");
        EXPECT_EQ(read_bytes(dir / SAVE_REPORT_FILE), emptied);
        EXPECT_EQ(read_bytes(dir / SAVE_PRINT_FILE), emptied);
        const std::string printed = read_bytes(dir / "LPT1");
        const std::string printed_again = printed.substr(before);
        if (forms_noted || report_noted) {
            ++asked;
            EXPECT_NE(again.find("PRINT THEM AGAIN (Y/N)?"), nullptr);
        }
        if (forms_noted) {
            EXPECT_EQ(printed_again.find("FORM "), std::string::npos) << "forms printed twice";
        } else if (forms_left) {
            EXPECT_NE(printed_again.find(forms_printed), std::string::npos);
        }
        if (report_noted) {
            EXPECT_EQ(printed_again.find("PATIENT"), std::string::npos) << "billing report printed twice";
        } else if (entries_left) {
            EXPECT_TRUE(printed.ends_with(report_printed));
        }
        EXPECT_FALSE(note_of_printing(dir, SAVE_REPORT_FILE));
        EXPECT_FALSE(note_of_printing(dir, SAVE_PRINT_FILE));
    });
    // each print's open, writes and close, each file's open, write and close
    EXPECT_GT(points, 2 * 3 + 2 * 3);
    EXPECT_GT(asked, 3);
}

// A stop right before BILLINS.DAT is emptied, and a claim saved before the print is run again:
// "Y" prints the forms again, "N" only the form saved since.
TEST_F(SavedFormsCrash, FormsPrintedBeforeAStopArePrintedAgainOnlyWhenAsked) {
    const auto operations = test::operations_of(setup(), print_saved);
    const std::int64_t emptying = test::find_operation(operations, fault::Operation::open, SAVE_REPORT_FILE);
    ASSERT_GT(emptying, 0);
    std::string late_form;
    for (int n = 1; n <= 57; ++n) late_form += padded("FORM 3 LINE " + std::to_string(n));
    for (const std::string answer : {"Y", "N"}) {
        SCOPED_TRACE(answer);
        TempDir dir;
        setup()(dir);
        pid_t child = ::fork();
        if (child == 0) {
            fault::stop_at(emptying);
            print_saved(dir);
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFSIGNALED(status));
        ASSERT_EQ(read_bytes(dir / SAVE_REPORT_FILE), forms);
        test::write_bytes(dir / SAVE_REPORT_FILE, forms + late_form);
        const std::size_t before = read_bytes(dir / "LPT1").size();

        test::Run again = test::run_program(dir.path(), "KRV01013", "N" + answer + "{ENTER}x");
        EXPECT_NE(again.find("THE SAVED FORMS WERE PRINTED ALREADY"), nullptr);
        const std::string printed_again = read_bytes(dir / "LPT1").substr(before);
        EXPECT_EQ(printed_again.find("FORM 1 LINE 1\n") != std::string::npos, answer == "Y");
        EXPECT_NE(printed_again.find("FORM 3 LINE 57"), std::string::npos);
        EXPECT_TRUE(printed_again.ends_with(report_printed));
        EXPECT_EQ(read_bytes(dir / SAVE_REPORT_FILE), emptied);
    }
}

TEST_F(SavedFormsCrash, AFailedOperationIsReportedAndEmptiesNothingThatDidNotPrint) {
    int reported = 0;
    test::for_each_failure(status::disk_full, setup(), print_saved,
                           [&](const TempDir& dir, const test::FaultAt&, const test::Run& failed) {
                               expect_emptied_only_after_printing(dir);
                               if (failed.find("STATUS = 34")) {
                                   ++reported;
                                   EXPECT_EQ(failed.return_code, FATAL_END);
                                   EXPECT_NE(read_bytes(dir / SAVE_PRINT_FILE), emptied);
                               } else {
                                   EXPECT_EQ(read_bytes(dir / "LPT1"), forms_printed + report_printed)
                                       << "a failure passed over in silence";
                                   EXPECT_EQ(read_bytes(dir / SAVE_PRINT_FILE), emptied);
                               }
                           });
    EXPECT_GT(reported, 5);
}

}  // namespace
}  // namespace krv
