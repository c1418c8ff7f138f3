#pragma once
// Sort of fixed-length records on ascending byte keys; equal keys come back in no fixed order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/record_file.h"

namespace krv {

struct SortKey {
    std::size_t position;  // 1-based
    std::size_t length;
};

class Sort {
public:
    Sort(std::size_t record_length, std::vector<SortKey> keys);

    Status release(std::string_view record);    // "44" for a record of the wrong length
    Status use_file(SequentialFile& file);      // opens, reads every record, closes
    void sort();                                // after the records are in
    Status return_next(std::string& record);    // "10" after the last record

private:
    std::size_t length_;
    std::vector<SortKey> keys_;
    std::string data_;
    std::vector<std::uint32_t> order_;
    std::size_t next_ = 0;
};

}  // namespace krv
