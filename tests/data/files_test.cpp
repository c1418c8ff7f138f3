// The table of data files: look-ups by name.
#include <gtest/gtest.h>

#include <stdexcept>

#include "data/files.h"

namespace krv {
namespace {

TEST(Files, LayoutsAreFoundByNameInEitherCase) {
    EXPECT_EQ(file_layout("artrans.dat").record_length, 33u);
    EXPECT_EQ(file_layout(BILL_FILE).key_length, 15u);
    EXPECT_EQ(find_file_layout("ARBILL.BAK"), nullptr);
    // a name that is no data file is a mistake in the code: never another file's layout
    EXPECT_THROW(file_layout("ARBILL.BAK"), std::logic_error);
}

}  // namespace
}  // namespace krv
