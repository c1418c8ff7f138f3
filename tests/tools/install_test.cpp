// korvenda init: every file in its starting state, and never over an existing installation.
#include <gtest/gtest.h>

#include <sstream>

#include "data/files.h"
#include "tests/support/fixture.h"
#include "tools/commands.h"

namespace krv {
namespace {

using test::TempDir;

std::string spaces(std::size_t n) { return std::string(n, ' '); }

TEST(Init, EveryFileHoldsItsStartingState) {
    TempDir dir;
    test::init_dir(dir.path());
    using Lines = std::vector<std::string>;
    // The line is 543 bytes: the record number and a space, then a header record with a second
    // 00001 at byte 93, counted from 0.
    EXPECT_EQ(test::dump(dir / "PATIENT.DAT"),
              Lines{"00001 FILE HEADER RECORD  " + spaces(73) + "00001" + spaces(439)});
    EXPECT_EQ(test::dump(dir / "PATCHART.DAT"), Lines{});
    EXPECT_EQ(test::dump(dir / "PATNAME.DAT"), Lines{});
    EXPECT_EQ(test::dump(dir / "PROCEDUR.DAT"), Lines{});
    // The one starting record has a key of nines, which sorts after any other key of digits. With
    // 40 zeros and 5 spaces it fills the 60 bytes.
    EXPECT_EQ(test::dump(dir / "ARBILL.DAT"), Lines{"999999999999999" + std::string(40, '0') + spaces(5)});
    // Read as bytes, because a dump would not show whether a line ending had got into the file.
    EXPECT_EQ(test::read_bytes(dir / "ARTRANS.DAT"), std::string(12, '0') + spaces(21));
    EXPECT_EQ(test::dump(dir / "INSCO.DAT"), Lines{"00001 0000" + spaces(133)});
    EXPECT_EQ(test::read_bytes(dir / "BILLINS.DAT"), "HEADER" + spaces(74));
    EXPECT_EQ(test::read_bytes(dir / "FORMPRNT.DAT"), "HEADER" + spaces(74));

    // The pieces add up to 120 bytes. The password stands at byte 34 as five slots of eight bytes,
    // 40 in all.
    std::string record_2 = spaces(24) + "0000000000" + "GRANITEXGRANITEXGRANITEXGRANITEXGRANITEX" + "NO" + spaces(4) +
                           "NN" + " " + " " + "N" + spaces(35);
    // Nine labels of ten bytes and 30 spaces make 120. EXTRACTION fills its slot completely, so
    // BRIDGE follows without a gap.
    std::string record_3 =
        "LAST OH   NEXT OH   EXTRACTIONBRIDGE    PARTIAL   DENTURE   ENDO. TMT.PERIO TMT.RECALL LTR" + spaces(30);
    EXPECT_EQ(test::read_bytes(dir / "STATIC.DAT"), spaces(120) + record_2 + record_3);
    EXPECT_FALSE(test::file_exists(dir / "ARNEWMST.DAT"));
    EXPECT_FALSE(std::filesystem::exists(dir / "LPT1"));
}

TEST(Init, ThePasswordIsAnInstallationSetting) {
    TempDir dir;
    std::ostringstream err;
    ASSERT_EQ(init_installation(dir.path(), "Open5", err), 0) << err.str();
    // Skips the blank first record of STATIC.DAT. In the second, the five-letter password must be
    // padded with three spaces in each of its five slots.
    std::string record_2 = test::read_bytes(dir / "STATIC.DAT").substr(120, 120);
    EXPECT_EQ(record_2.substr(34, 40), "Open5   Open5   Open5   Open5   Open5   ");

    TempDir other;
    // Nine characters do not fit a slot of eight. The refusal must come before STATIC.DAT is made.
    EXPECT_EQ(init_installation(other.path(), "TOOLONGPW", err), 1);
    EXPECT_EQ(init_installation(other.path(), "two words", err), 1);
    EXPECT_FALSE(test::file_exists(other / "STATIC.DAT"));
}

TEST(Init, AnExistingInstallationIsNeverOverwritten) {
    TempDir dir;
    // One file is enough to make the directory count as an installation, even with contents that
    // are no valid record.
    test::write_bytes(dir / "ARTRANS.DAT", "keep me");
    std::ostringstream err;
    EXPECT_EQ(init_installation(dir.path(), DEFAULT_PASSWORD, err), 1);
    EXPECT_NE(err.str().find("ARTRANS.DAT already exists"), std::string::npos) << err.str();
    EXPECT_EQ(test::read_bytes(dir / "ARTRANS.DAT"), "keep me");
    // PATIENT.DAT was not in the way, but it must not appear either: init makes all of its files
    // or none.
    EXPECT_FALSE(test::file_exists(dir / "PATIENT.DAT"));
}

}  // namespace
}  // namespace krv
