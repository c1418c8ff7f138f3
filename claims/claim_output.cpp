#include "claims/claim_output.h"

namespace krv {

FileFailure append_as_one(const std::vector<Append>& appends) { return append_group(appends); }

}  // namespace krv
