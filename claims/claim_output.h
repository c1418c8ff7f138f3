#pragma once
// Appending the records of one claim to the claim work files and the transaction file as one
// change: every block reaches its file, or none of them does.
#include <string>
#include <vector>

#include "runtime/failure.h"
#include "runtime/record_file.h"

namespace krv {

struct Append {
    SequentialFile* file;
    std::string records;  // whole records back to back; empty: nothing for this file
};

// Opens each file for extend, writes its records as one and closes it. When an open or a write
// fails, what was appended to the other files is taken back and the failure is returned (the
// file and its status); the files then hold what they held before.
FileFailure append_as_one(const std::vector<Append>& appends);

}  // namespace krv
