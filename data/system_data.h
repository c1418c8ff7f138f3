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

// Opens STATIC.DAT for input and reads records 1..count (only as many as asked for). Returns
// "00" when all were read, else the status that stopped it: the open's ("35" missing, "37",
// "98" a size that is not a whole number of records, ...) or "10" when the file holds fewer.
// The copies of records not read keep what they held; a program that must write STATIC.DAT
// back never does so after a read that failed, or it would replace what it could not read.
Status read_system_data(const Dir& dir, int count, SystemData& data);
// The office's names of the recall dates 1..9 (10 characters each, as stored in record 3); the
// built-in names when record 3 was not read.
std::array<std::string, 9> recall_field_names(const SystemData& data);

// Writes all three records to a newly opened output file (replacing the old one whole).
Status write_system_data(const Dir& dir, const SystemData& data);

}  // namespace krv
