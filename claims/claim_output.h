#pragma once
// Appending the records of one claim to the claim work files and the transaction file as one
// change: every block reaches its file, or none of them does, even when the run is stopped dead
// between two files (the append group's journal, runtime/append_group.h).
#include <vector>

#include "runtime/append_group.h"

namespace krv {

// Opens each file for extend, writes its records as one and closes it. When anything fails,
// what was appended to the other files is taken back and the failure is returned (the file and
// its status); the files then hold what they held before.
FileFailure append_as_one(const std::vector<Append>& appends);

}  // namespace krv
