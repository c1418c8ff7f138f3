#pragma once
// What the screens of the patient file utilities share.
#include <string>

#include "runtime/screens.h"

namespace krv {

// The product title centred in a band of `width` characters (the extra space goes right).
inline std::string title_band(int width) {
    std::string band(static_cast<std::size_t>(width), ' ');
    band.replace((band.size() - PRODUCT_TITLE.size()) / 2, PRODUCT_TITLE.size(), PRODUCT_TITLE);
    return band;
}

}  // namespace krv
