/*
 * Builds, reads and writes the records of the system file, held in memory as the array in
 * SystemData. records_read carries how far a read got, and recall_field_names uses it to choose
 * between the names on file and the built-in ones. Writing replaces the whole file from the array.
 */
#include "data/system_data.h"

#include <tuple>

#include "data/layouts.h"

namespace krv {

SystemData starting_system_data(std::string_view password) {
    SystemData data;
    std::string& options = data.records[1];
    for (Field f : {SYS_AR_PASSWD, SYS_PASSWD_2, SYS_PASSWD_3, SYS_DELETE_PASSWD, SYS_MASTER_PASSWD})
        put(options, f, password);
    for (Field f : {SYS_PREPRINTED_CLAIMS, SYS_PREPRINTED_STATEMENTS, SYS_BILLING_HISTORY, SYS_ZERO_BALANCE})
        put(options, f, "N");
    put(options, SYS_BILLING_INTERFACE, "O");
    // Filled with zeros explicitly, as put would pad a shorter value with spaces.
    put(options, SYS_PHONE, std::string(SYS_PHONE.length, '0'));
    for (int n = 1; n <= 9; ++n) put(data.records[2], sys_field_name(n), RECALL_FIELD_NAMES[n - 1]);
    return data;
}

Status read_system_data(const Dir& dir, int count, SystemData& data) {
    SequentialFile file = system_file(dir);
    if (Status s = file.open(OpenMode::input); !s.ok()) return s;
    std::string record;
    Status status;
    // A count above the size of the array reads no more than the array holds.
    for (int i = 0; i < count && i < static_cast<int>(data.records.size()); ++i) {
        status = file.read_next(record);
        if (!status.ok()) break;
        // Stored only after a good read, so records past a failure or the end of the file keep
        // what data held before.
        data.records[static_cast<std::size_t>(i)] = record;
        data.records_read = i + 1;
    }
    std::ignore = file.close();
    return status;
}

std::array<std::string, 9> recall_field_names(const SystemData& data) {
    std::array<std::string, 9> names;
    for (int n = 1; n <= 9; ++n) {
        std::string& name = names[static_cast<std::size_t>(n - 1)];
        // The names are in the third record, so a read of only one or two records gives the
        // built-in names.
        name = data.records_read >= 3 ? std::string(get(data.records[2], sys_field_name(n)))
                                      : std::string(RECALL_FIELD_NAMES[n - 1]);
        name.resize(10, ' ');
    }
    return names;
}

Status write_system_data(const Dir& dir, const SystemData& data) {
    SequentialFile file = system_file(dir);
    Status status = file.open(OpenMode::output);
    if (!status.ok()) return status;
    for (const std::string& copy : data.records) {
        std::string record = copy;
        record.resize(SYSTEM_LENGTH, ' ');
        status = file.write(record);
        if (!status.ok()) {
            // Gives up the partial output instead of completing it with close.
            file.discard();
            return status;
        }
    }
    // The status of the close is the result, since a write is complete only once it succeeds.
    return file.close();
}

}  // namespace krv
