#pragma once
// Sort of fixed-length records on ascending byte keys, in memory. Equal keys come back in no
// order a program may rely on (in fact in the order they were released).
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

    Status release(std::string_view record);  // "44" for a record of the wrong length
    // Opens the file for input, releases every record, closes it. A failed open or read gives
    // its status ("35" for a missing file); "39" when the file's record length is not the sort's.
    Status use_file(SequentialFile& file);
    void sort();                              // after the records are in (return_next sorts if not)
    Status return_next(std::string& record);  // "10" after the last record

private:
    std::size_t length_;
    std::vector<SortKey> keys_;
    std::string data_;
    std::size_t next_ = 0;
    bool sorted_ = false;
};

}  // namespace krv
