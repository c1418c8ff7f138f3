#pragma once
// What the posting run (KRV03009) and the billing history (KRV03014) share.
//
// The two programs tie the transaction file to the bill file's commit with a mark kept in
// ARBILL.DAT under the name "posting":
//
//   "posted:<file>:<digest>:<count>:<kept>"   the first <count> records of the transaction
//                                      file <file>, whose digest is <digest>, are in the bill
//                                      file, but for those numbered in <kept> (0-based, comma
//                                      separated), which found no free sequence
//   "history:<file>:<digest>:<count>:<size>:<kept>"  ... and are being appended to ARHIST.DAT,
//                                      which was <size> bytes long before the first of them
//
// <file> names the very file that was posted, not its contents: its device and inode, kept
// alive by a second name (".ARTRANS.DAT.posted", a hard link made before the commit and removed
// after the mark is cleared), so that no later file can get the same inode while the mark
// stands. A transaction file emptied by a run that stopped before clearing its mark is a new
// file, and what is entered into it afterwards is posted even when it is byte for byte what
// was posted before. (Where the file system has no hard links, <file> ends in "u" and the
// inode alone is compared.) ARTRANS.DAT itself keeps its format for the entry programs.
//
// The posting run commits its bill file changes and the "posted" mark in one change, and only
// then empties ARTRANS.DAT (or hands it to KRV03014, which sets the "history" mark before its
// first append); the mark is cleared once the file is empty. A run that finds the mark
// matching the leading records of ARTRANS.DAT knows they are posted, whatever moment the run
// before it stopped at, and only finishes the work. Records appended after them (entered after
// a crash) are posted as usual; the mark then names them too, keeping the history size of a
// hand-over under way.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "data/files.h"
#include "runtime/failure.h"
#include "runtime/record_file.h"
#include "runtime/utility.h"

namespace krv::posting {

inline constexpr std::string_view MARK_NAME = "posting";

using krv::digest;  // runtime/utility.h
using krv::DIGEST_START;

// ARTRANS.DAT read whole, the records back to back in file order.
struct Transactions {
    std::string bytes;
    std::size_t count() const;
    std::string_view record(std::size_t i) const;  // 0-based
    // The records from i on, back to back.
    std::string_view from(std::size_t i) const;
    std::uint64_t digest_of_first(std::size_t n) const;
};
Status read_transactions(const Dir& dir, Transactions& out);

// Positions 1-6 and 7-12 both all "0".
bool is_placeholder(std::string_view transaction);

struct PostingMark {
    enum Kind { none, posted, history };
    Kind kind = none;
    std::string file;  // the identity of the transaction file posted
    std::uint64_t digest = 0;
    std::size_t count = 0;
    std::uint64_t history_size = 0;
    std::vector<std::size_t> kept;  // records of the first `count` that were not posted, ascending

    std::string text() const;
    static PostingMark parse(std::string_view text);  // anything unreadable is `none`
    bool is_kept(std::size_t record) const;
};

// What a mark names in a copy of an installation (a backup and what is restored from it): the
// transaction file beside the bill file, whichever file that is. The copy is made whole under
// the installation's lock, so its transaction file holds what the mark speaks of; the run that
// finishes the posting in the copy checks the leading records against the digest as always,
// and its commit names the real file again.
inline constexpr std::string_view COPIED_FILE = "copy";

// Makes the bill file's mark in `copy` hold there: it names COPIED_FILE when it stands for the
// leading records of the copy's transaction file, else it is cleared, so that what is
// restored from the copy finishes a stopped posting run exactly once. With `original` (a
// backup) a mark stands when it names the original's very transaction file; without (a
// restore, which cannot see that file) when its digest matches. A copy without a bill file
// or a mark is left as it is. "00" or the failure.
FileFailure carry_mark_into_copy(const Dir& copy, const Dir* original);

// The identity of ARTRANS.DAT as it is now ("" when it cannot be found out).
std::string transaction_file_identity(const Dir& dir);

// Ties the mark about to be committed to ARTRANS.DAT: makes the second name that keeps its
// inode and gives the identity to put into the mark. False (errno set) when it failed.
bool hold_transaction_file(const Dir& dir, std::string& identity);

// How many leading records of the transaction file the mark says were posted or kept: its
// count when the mark names this very file and the digest of that many leading records
// matches, else 0.
std::size_t posted_prefix(const PostingMark& mark, const Transactions& transactions, const Dir& dir);

// Rewrites ARTRANS.DAT as the placeholder record followed by `kept` (whole records, back to
// back; normally nothing). The old file stays whole until the new one takes its place.
Status empty_transactions(const Dir& dir, std::string_view kept);

// The last steps of both programs: ARTRANS.DAT emptied (keeping `kept`), then the mark cleared,
// the bill file closed and the second name of the posted file removed. On a failure, the file
// that failed and its status.
FileFailure finish_hand_over(const Dir& dir, IndexedFile& bill, std::string_view kept);

}  // namespace krv::posting
