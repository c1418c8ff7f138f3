#pragma once
// STATIC.DAT: three 120-byte records read in order by position, written all three at once.
#include <array>
#include <string>
#include <string_view>

#include "data/files.h"
#include "data/layouts.h"
#include "runtime/status.h"

namespace krv {

struct SystemData {
    // Working copies of records 1..3; a record that could not be read stays as it was (spaces).
    std::array<std::string, 3> records{blank_record(SYSTEM_LENGTH), blank_record(SYSTEM_LENGTH),
                                       blank_record(SYSTEM_LENGTH)};
    int records_read = 0;
};

// The three records of a new installation: record 1 blank; record 2 with the five passwords
// set to `password` (padded to 8), the telephone all zeros (none), the yes/no answers "N", the
// billing interface "O", the period state and the statement counts spaces; record 3 with the
// nine recall field names.
SystemData starting_system_data(std::string_view password);

// Opens STATIC.DAT for input and reads records 1..count (only as many as asked for). A missing
// file or a short one is not reported: the copies keep what they held.
void read_system_data(const Dir& dir, int count, SystemData& data);
// Writes all three records to a newly opened output file (replacing the old one whole).
Status write_system_data(const Dir& dir, const SystemData& data);

}  // namespace krv
