#include "ar/posting.h"

#include <charconv>
#include <vector>

#include "data/codec.h"
#include "data/layouts.h"

namespace krv::posting {

std::uint64_t digest(std::string_view bytes) {
    std::uint64_t h = 0xcbf29ce484222325ULL;
    for (unsigned char c : bytes) {
        h ^= c;
        h *= 0x100000001b3ULL;
    }
    return h;
}

std::size_t Transactions::count() const { return bytes.size() / TRANSACTION_LENGTH; }

std::string_view Transactions::record(std::size_t i) const {
    return std::string_view(bytes).substr(i * TRANSACTION_LENGTH, TRANSACTION_LENGTH);
}

std::string_view Transactions::from(std::size_t i) const {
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
    std::string record;
    for (;;) {
        s = file.read_next(record);
        if (!s.ok()) break;
        out.bytes += record;
    }
    file.close();
    return s.at_end() ? status::ok : s;
}

bool is_placeholder(std::string_view transaction) {
    return transaction.substr(0, 12) == "000000000000";
}

namespace {

std::string hex(std::uint64_t v) {
    char text[17];
    auto end = std::to_chars(text, text + 16, v, 16).ptr;
    std::string digits(text, end);
    return std::string(16 - digits.size(), '0') + digits;
}

template <typename T>
bool number(std::string_view text, T& value, int base = 10) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc{} && end == text.data() + text.size();
}

std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> parts;
    for (;;) {
        auto colon = text.find(':');
        parts.push_back(text.substr(0, colon));
        if (colon == std::string_view::npos) return parts;
        text.remove_prefix(colon + 1);
    }
}

}  // namespace

std::string PostingMark::text() const {
    switch (kind) {
        case posted:
            return "posted:" + hex(digest) + ":" + std::to_string(count);
        case history:
            return "history:" + hex(digest) + ":" + std::to_string(count) + ":" + std::to_string(history_size);
        case none:
            break;
    }
    return "";
}

PostingMark PostingMark::parse(std::string_view text) {
    PostingMark m;
    auto parts = split(text);
    bool read = false;
    if (parts.size() == 3 && parts[0] == "posted") {
        read = number(parts[1], m.digest, 16) && number(parts[2], m.count);
        m.kind = posted;
    } else if (parts.size() == 4 && parts[0] == "history") {
        read = number(parts[1], m.digest, 16) && number(parts[2], m.count) && number(parts[3], m.history_size);
        m.kind = history;
    }
    return read ? m : PostingMark{};
}

std::size_t posted_prefix(const PostingMark& mark, const Transactions& transactions) {
    if (mark.kind == PostingMark::none || mark.count == 0 || mark.count > transactions.count()) return 0;
    return transactions.digest_of_first(mark.count) == mark.digest ? mark.count : 0;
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

FinishFailure finish_hand_over(const Dir& dir, IndexedFile& bill, std::string_view kept) {
    if (Status s = empty_transactions(dir, kept); !s.ok()) return {std::string(TRANSACTION_FILE), s};
    Status s = bill.set_mark(MARK_NAME, "");
    if (s.ok()) s = bill.close();
    if (!s.ok()) return {bill.name(), s};
    return {};
}

}  // namespace krv::posting
