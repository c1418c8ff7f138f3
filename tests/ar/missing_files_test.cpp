// A file that a program only reads and that is missing ends the run with its own status ("35"),
// on the program's first screen, before anything is entered.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/fixture.h"

namespace krv {
namespace {

TEST(MissingFiles, AReadFileThatIsMissingEndsTheRunWithStatus35) {
    struct Case {
        const char* program;
        const char* file;
    };
    for (Case c : {Case{"KRV03004", "PATIENT.DAT"}, Case{"KRV03004", "PROCEDUR.DAT"}, Case{"KRV03001", "PATCHART.DAT"},
                   Case{"KRV03003", "PATNAME.DAT"}, Case{"KRV03003", "ARBILL.DAT"}}) {
        test::TempDir dir;
        test::init_dir(dir.path());
        test::remove_file(dir / c.file);
        test::Run run = test::run_program(dir.path(), c.program, "x");
        EXPECT_EQ(run.return_code, 1) << c.program << " " << c.file;
        const std::string report = "FILE ERROR ON " + std::string(c.file) + "  STATUS = 35  FILE NOT FOUND";
        EXPECT_EQ(test::text_at(run.final_screen, 21, 3, static_cast<int>(report.size())), report) << c.program << "\n"
                                                                                                   << run.final_screen;
    }
}

}  // namespace
}  // namespace krv
