#include "data/system_data.h"

#include "data/layouts.h"

namespace krv {

void read_system_data(const Dir& dir, int count, SystemData& data) {
    SequentialFile file = system_file(dir);
    if (!file.open(OpenMode::input).ok()) return;
    std::string record;
    for (int i = 0; i < count && i < static_cast<int>(data.records.size()); ++i) {
        if (!file.read_next(record).ok()) break;
        data.records[static_cast<std::size_t>(i)] = record;
        data.records_read = i + 1;
    }
    file.close();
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
            file.discard();
            return status;
        }
    }
    return file.close();
}

}  // namespace krv
