#pragma once
// The transactions of one account in ARHIST.DAT without reading the whole history.
//
// ARHIST.DAT stays as its writer (the billing history, KRV03014) keeps it: transaction records
// appended run after run. Beside it, ARHIST.IDX holds, sorted by account, the account and the
// record number of every record of ARHIST.DAT up to a count, and the digest of the last record
// it covers. Whoever reads the history brings the index up to date first: records appended
// since are added; a history that is shorter than the index, or whose record at the index's end
// is not the one the index saw, gets a new index. Every record found through the index is
// checked to belong to the account, so an index that is wrong in any other way is rebuilt too.
// The index is written under a work name and renamed into place, so it is always whole or
// absent; when it cannot be written at all, the history is read through from the start.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/files.h"
#include "runtime/failure.h"

namespace krv::history {

inline constexpr std::string_view INDEX_FILE = "ARHIST.IDX";

// The records of ARHIST.DAT whose TRAN-BILL-CHART is chart, in file order (the order they
// were posted in). kept is false when there is no ARHIST.DAT (no history kept). A read error,
// or a history whose size is not a whole number of records, is a failure.
FileFailure account_records(const Dir& dir, std::string_view chart, std::vector<std::string>& records, bool& kept);

// Brings ARHIST.IDX up to date (what account_records does first); for the benchmarks.
FileFailure update_index(const Dir& dir);

}  // namespace krv::history
