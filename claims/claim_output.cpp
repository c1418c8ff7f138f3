/*
 * Appends in two passes: each file is opened, held and written first, and closed only when all are
 * done, so a failure can still be taken back everywhere.
 */
#include "claims/claim_output.h"

namespace krv {

FileFailure append_as_one(const std::vector<Append>& appends) {
    std::vector<SequentialFile*> opened;
    FileFailure failure;
    for (const Append& a : appends) {
        if (a.records.empty()) continue;
        Status status = a.file->open(OpenMode::extend);
        if (!status.ok()) {
            failure = FileFailure(a.file->name(), status);
            break;
        }
        // Listed before its write, so a file whose own write fails is taken back too.
        opened.push_back(a.file);
        // Nobody appends between these records and a take-back of them.
        status = a.file->hold_appends();
        if (status.ok()) status = a.file->write_all(a.records);
        if (!status.ok()) {
            failure = FileFailure(a.file->name(), status);
            break;
        }
    }
    if (failure.failed()) {
        for (SequentialFile* f : opened) f->take_back();
    }
    for (SequentialFile* f : opened) {
        Status status = f->close();
        if (!status.ok() && !failure.failed()) failure = FileFailure(f->name(), status);
    }
    return failure;
}

}  // namespace krv
