// korvenda demo: a new installation filled with sample data.
#include <ostream>

#include "tools/commands.h"

namespace krv {

int demo_installation(const std::filesystem::path& dir, std::ostream& err) {
    return init_installation(dir, DEFAULT_PASSWORD, err);
}

}  // namespace krv
