#pragma once
// The latest charge and payment dates that the posting run keeps in each account holder's
// patient record (PAT-LAST-CHARGE-DATE, PAT-LAST-PAYMENT-DATE), found through the chart index.
// The record of the account in hand is read once and written back once, when the next account
// is looked up or at flush(), if a date was raised.
#include <cstdint>
#include <string>
#include <string_view>

#include "data/records.h"
#include "runtime/record_file.h"

namespace krv::posting {

class PatientDates {
public:
    struct Failure {
        enum Kind { none, master_missing, file_error };
        Kind kind = none;
        Status status;
        std::uint32_t number = 0;  // master_missing: the record the chart index points at
        std::string file;          // file_error: which file
    };

    PatientDates(IndexedFile& charts, RelativeFile& patients) : charts_(charts), patients_(patients) {}

    // Raises the dates for one transaction whose TRAN-BILLED-INS is not a space.
    bool apply(const Transaction& t, Failure& failure);
    bool flush(Failure& failure);

private:
    bool look_up(std::string_view chart, Failure& failure);

    IndexedFile& charts_;
    RelativeFile& patients_;
    std::string last_chart_ = "000000";
    bool found_ = false;
    bool changed_ = false;
    std::uint32_t number_ = 0;
    std::string record_;
};

}  // namespace krv::posting
