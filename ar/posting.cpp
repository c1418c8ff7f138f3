/*
 * Reads the transaction file whole, ties it to the bill file through a text mark, and empties it
 * once its records are posted. hold_transaction_file supplies the identity a mark stores,
 * posted_prefix compares a stored mark with the file found later, and finish_hand_over comes last.
 * What a later run relies on is on disk: the transaction file, its second name and the mark. The
 * order of steps carries the recovery, so the second name is made before the mark is committed and
 * the mark is cleared only after the file is emptied.
 */
#include "ar/posting.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <tuple>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"
#include "runtime/utility.h"

namespace krv::posting {

std::size_t Transactions::count() const { return bytes.size() / TRANSACTION_LENGTH; }

std::string_view Transactions::record(std::size_t i) const {
    return std::string_view(bytes).substr(i * TRANSACTION_LENGTH, TRANSACTION_LENGTH);
}

std::string_view Transactions::from(std::size_t i) const {
    // substr throws when the start lies past the end, so the start is clamped and a too large i
    // gives an empty view.
    return std::string_view(bytes).substr(std::min(bytes.size(), i * TRANSACTION_LENGTH));
}

std::uint64_t Transactions::digest_of_first(std::size_t n) const {
    return digest(std::string_view(bytes).substr(0, n * TRANSACTION_LENGTH));
}

Status read_transactions(const Dir& dir, Transactions& out) {
    out.bytes.clear();
    SequentialFile file = transaction_file(dir);
    Status s = file.open(OpenMode::input);
    if (!s.ok()) return s;
    std::error_code ec;
    if (auto size = std::filesystem::file_size(file.path(), ec); !ec) out.bytes.reserve(size);
    std::string record;
    for (;;) {
        s = file.read_next(record);
        if (!s.ok()) break;
        out.bytes += record;
    }
    std::ignore = file.close();
    // Reaching the end is the normal way out of the loop; after another error, out still holds the
    // records read before it.
    return s.at_end() ? status::ok : s;
}

bool is_placeholder(std::string_view transaction) { return transaction.substr(0, 12) == "000000000000"; }

namespace {

std::string hex(std::uint64_t v) {
    char text[17];
    auto end = std::to_chars(text, text + 16, v, 16).ptr;
    std::string digits(text, end);
    // to_chars writes no leading zeros, so 0x1f gives "1f" and 14 zeros go in front.
    return std::string(16 - digits.size(), '0') + digits;
}

template <typename T>
bool number(std::string_view text, T& value, int base = 10) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be used up: "12x" stops at the x and is refused, as is a value too large
    // for T.
    return error == std::errc{} && end == text.data() + text.size();
}

std::filesystem::path posted_file_name(const Dir& dir) {
    return dir / ("." + std::string(TRANSACTION_FILE) + ".posted");
}

// Device and inode, "" when the file is not there.
std::string inode_of(const std::filesystem::path& path) { return file_identity(path); }

constexpr char UNLINKED = 'u';  // the file system gave no second name

// These errors mean that a link cannot be had here, and the hold goes on without one; other errors
// make it fail.
bool no_hard_links(int error) { return error == EPERM || error == EOPNOTSUPP || error == EXDEV || error == EMLINK; }

std::string kept_text(const std::vector<std::size_t>& kept) {
    std::string text;
    for (std::size_t k : kept) text += (text.empty() ? "" : ",") + std::to_string(k);
    return text;
}

std::vector<std::string_view> split(std::string_view text, char separator = ':');

bool kept_numbers(std::string_view text, std::vector<std::size_t>& kept) {
    kept.clear();
    if (text.empty()) return true;
    for (std::string_view part : split(text, ',')) {
        std::size_t k = 0;
        // Numbers must strictly ascend, so "3,3" and "5,2" are refused; is_kept's binary search
        // depends on it.
        if (!number(part, k) || (!kept.empty() && k <= kept.back())) return false;
        kept.push_back(k);
    }
    return true;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto colon = text.find(separator);
        parts.push_back(text.substr(0, colon));
        // Empty parts are kept, so a mark ending in ":" still has its last, empty kept list and
        // the part count parse expects.
        if (colon == std::string_view::npos) return parts;
        text.remove_prefix(colon + 1);
    }
}

}  // namespace

// With digest 0x1f, count 3 and record 1 kept, a copy's mark reads
// "posted:copy:000000000000001f:3:1". A ":" inside file would add a part, and parse would refuse
// the text.
std::string PostingMark::text() const {
    std::string common = file + ":" + hex(digest) + ":" + std::to_string(count);
    switch (kind) {
        case posted: return "posted:" + common + ":" + kept_text(kept);
        case history: return "history:" + common + ":" + std::to_string(history_size) + ":" + kept_text(kept);
        case none: break;
    }
    return "";
}

PostingMark PostingMark::parse(std::string_view text) {
    PostingMark m;
    auto parts = split(text);
    bool read = false;
    if (parts.size() == 5 && parts[0] == "posted") {
        m.file = parts[1];
        read = number(parts[2], m.digest, 16) && number(parts[3], m.count) && kept_numbers(parts[4], m.kept);
        m.kind = posted;
    } else if (parts.size() == 6 && parts[0] == "history") {
        m.file = parts[1];
        read = number(parts[2], m.digest, 16) && number(parts[3], m.count) && number(parts[4], m.history_size) &&
               kept_numbers(parts[5], m.kept);
        m.kind = history;
    }
    // One unreadable field drops the whole mark, so half-filled values never reach a caller.
    return read && !m.file.empty() ? m : PostingMark{};
}

bool PostingMark::is_kept(std::size_t record) const { return std::binary_search(kept.begin(), kept.end(), record); }

std::string transaction_file_identity(const Dir& dir) { return inode_of(dir / TRANSACTION_FILE); }

bool hold_transaction_file(const Dir& dir, std::string& identity) {
    const std::filesystem::path posted = posted_file_name(dir);
    identity = transaction_file_identity(dir);
    if (identity.empty()) return false;
    if (inode_of(posted) == identity) return true;
    if (!delete_file(posted)) return false;
    // The directory is synced so that the second name is on disk before the caller commits a mark
    // relying on it.
    if (link_file(dir / TRANSACTION_FILE, posted)) return sync_to_disk(dir);
    if (!no_hard_links(errno)) return false;
    identity += UNLINKED;
    return true;
}

std::size_t posted_prefix(const PostingMark& mark, const Transactions& transactions, const Dir& dir) {
    if (mark.kind == PostingMark::none || mark.count == 0 || mark.count > transactions.count()) return 0;
    std::string now = transaction_file_identity(dir);
    // A plain identity counts only while the second name still has that inode; without it, a newer
    // file could have been given the same number.
    bool same_file = !now.empty() && (mark.file == COPIED_FILE || mark.file == now + UNLINKED ||
                                      (mark.file == now && inode_of(posted_file_name(dir)) == now));
    if (!same_file) return 0;
    // With a matching mark of count 3 and five records in the file, this gives 3, leaving records
    // 3 and 4 to post.
    return transactions.digest_of_first(mark.count) == mark.digest ? mark.count : 0;
}

FileFailure carry_mark_into_copy(const Dir& copy, const Dir* original) {
    if (!file_exists(copy / BILL_FILE)) return {};
    IndexedFile bill = bill_file(copy);
    if (Status s = bill.open(OpenMode::io); !s.ok()) return {bill.name(), s};
    PostingMark mark = PostingMark::parse(bill.mark(MARK_NAME));
    if (mark.kind == PostingMark::none) {
        Status closed = bill.close();
        return closed.ok() ? FileFailure{} : FileFailure{bill.name(), closed};
    }
    Transactions transactions;
    // A missing transaction file counts as zero records, so no mark can stand and it is cleared
    // below.
    if (Status s = read_transactions(copy, transactions); !s.ok() && !(s == status::missing_file))
        return {std::string(TRANSACTION_FILE), s};
    // The copy's transaction file has its own inode, so a backup checks the mark's identity
    // against the original directory but the digest against the copied records.
    bool stands = original ? posted_prefix(mark, transactions, *original) > 0
                           : mark.count > 0 && mark.count <= transactions.count() &&
                                 transactions.digest_of_first(mark.count) == mark.digest;
    mark.file = COPIED_FILE;
    Status s = bill.set_mark(MARK_NAME, stands ? mark.text() : "");
    // The bill file is closed even when setting the mark failed, and the first failure is the one
    // reported.
    if (Status closed = bill.close(); s.ok()) s = closed;
    return s.ok() ? FileFailure{} : FileFailure{bill.name(), s};
}

Status empty_transactions(const Dir& dir, std::string_view kept) {
    SequentialFile file = transaction_file(dir);
    Status s = file.open(OpenMode::output);
    if (!s.ok()) return s;
    s = file.write(transaction_placeholder());
    for (std::size_t at = 0; s.ok() && at + TRANSACTION_LENGTH <= kept.size(); at += TRANSACTION_LENGTH)
        s = file.write(kept.substr(at, TRANSACTION_LENGTH));
    if (!s.ok()) {
        file.discard();
        return s;
    }
    return file.close();
}

FileFailure finish_hand_over(const Dir& dir, IndexedFile& bill, std::string_view kept) {
    // Emptying comes first: were the mark cleared before it, a stop in between would leave posted
    // records unmarked, to be posted again.
    if (Status s = empty_transactions(dir, kept); !s.ok()) return {std::string(TRANSACTION_FILE), s};
    Status s = bill.set_mark(MARK_NAME, "");
    if (s.ok()) s = bill.close();
    if (!s.ok()) return {bill.name(), s};
    // Once the mark is gone the second name holds nothing; one left by a stop is replaced by
    // the next run.
    delete_file(posted_file_name(dir));
    return {};
}

}  // namespace krv::posting
