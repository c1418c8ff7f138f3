#pragma once
// Two-character file status left by every record-file operation.
//
//   "00" success
//   "10" end of file
//   "22" duplicate key
//   "23" record not found (also: no key fits a start)
//   "24" relative record number 0 or above the file's last number
//   "30" other input/output error (also: a named pipe printer that nobody reads)
//   "34" disk full (or the file size limit reached)
//   "35" file missing (open input / input-output / extend)
//   "37" permission denied (a file without any write permission bit, opened for writing)
//   "39" a database made for another record length, key or organisation
//   "41" file already open
//   "42" file not open
//   "44" record of the wrong length handed to a write or rewrite
//   "46" read next after end of file, or after a start that found nothing
//   "47" read in a mode that does not allow it (output, extend)
//   "48" write in a mode that does not allow it (input; sequential input-output)
//   "49" rewrite or delete in a mode that does not allow it (anything but input-output)
//   "98" damaged file: not a database, a sequential file whose size is not a multiple of its
//        record length, a record of another length inside a database
#include <iosfwd>
#include <string>
#include <string_view>

namespace krv {

class [[nodiscard]] Status {
public:
    constexpr Status() : code_{'0', '0'} {}
    constexpr Status(char a, char b) : code_{a, b} {}
    constexpr Status(const char (&s)[3]) : code_{s[0], s[1]} {}

    constexpr char first() const { return code_[0]; }
    constexpr bool ok() const { return code_[0] == '0'; }
    constexpr bool at_end() const { return code_[0] == '1'; }
    constexpr bool invalid_key() const { return code_[0] == '2'; }
    constexpr bool not_found() const { return code_[0] == '2' && code_[1] == '3'; }
    constexpr bool hard_error() const { return code_[0] > '2'; }
    std::string text() const { return std::string(code_, 2); }

    friend constexpr bool operator==(Status a, Status b) {
        return a.code_[0] == b.code_[0] && a.code_[1] == b.code_[1];
    }

private:
    char code_[2];
};

namespace status {
inline constexpr Status ok{"00"};
inline constexpr Status end_of_file{"10"};
inline constexpr Status duplicate{"22"};
inline constexpr Status not_found{"23"};
inline constexpr Status out_of_range{"24"};
inline constexpr Status io_error{"30"};
inline constexpr Status disk_full{"34"};
inline constexpr Status missing_file{"35"};
inline constexpr Status permission{"37"};
inline constexpr Status wrong_length{"39"};
inline constexpr Status already_open{"41"};
inline constexpr Status not_open{"42"};
inline constexpr Status bad_record_length{"44"};
inline constexpr Status read_past_end{"46"};
inline constexpr Status read_not_allowed{"47"};
inline constexpr Status write_not_allowed{"48"};
inline constexpr Status rewrite_not_allowed{"49"};
inline constexpr Status damaged{"98"};
}  // namespace status

// Writes the two characters (so test failures show "23", not bytes).
std::ostream& operator<<(std::ostream& out, Status s);

// The status for a failed system call's errno: "35" no such file, "37" permission, "34" no
// space (or file size limit), "30" anything else.
Status status_from_errno(int error);

}  // namespace krv
