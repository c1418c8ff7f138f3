#include "ar/posting.h"

#include <charconv>

#include "data/codec.h"
#include "data/layouts.h"
#include "data/patients.h"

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
    checkpoint();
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
    checkpoint();
    Status s = file.open(OpenMode::output);
    if (!s.ok()) return s;
    s = file.write(transaction_placeholder());
    for (std::size_t at = 0; s.ok() && at + TRANSACTION_LENGTH <= kept.size(); at += TRANSACTION_LENGTH)
        s = file.write(kept.substr(at, TRANSACTION_LENGTH));
    if (!s.ok()) {
        file.discard();
        return s;
    }
    checkpoint();
    return file.close();
}

FinishFailure finish_hand_over(const Dir& dir, IndexedFile& bill, std::string_view kept) {
    if (Status s = empty_transactions(dir, kept); !s.ok()) return {std::string(TRANSACTION_FILE), s};
    checkpoint();
    Status s = bill.set_mark(MARK_NAME, "");
    checkpoint();
    if (s.ok()) s = bill.close();
    if (!s.ok()) return {bill.name(), s};
    return {};
}

bool PatientDates::look_up(const std::string& chart, Failure& failure) {
    if (!flush(failure)) return false;
    last_chart_ = chart;
    found_ = false;
    checkpoint();
    PatientLookup r = look_up_chart(charts_, patients_, chart);
    switch (r.result) {
        case PatientLookup::found:
            found_ = true;
            number_ = r.number;
            record_ = std::move(r.record);
            return true;
        case PatientLookup::not_on_file:
            return true;
        case PatientLookup::master_missing:
            failure = {Failure::master_missing, r.status, r.number, std::string(PATIENT_FILE)};
            return false;
        case PatientLookup::error:
            break;
    }
    bool index_failed = r.index_entry.empty() || !decode_record_number(get(r.index_entry, CHT_RECORD));
    failure = {Failure::file_error, r.status, r.number,
               std::string(index_failed ? CHART_INDEX_FILE : PATIENT_FILE)};
    return false;
}

bool PatientDates::apply(std::string_view transaction, Failure& failure) {
    std::string chart(get(transaction, TRAN_BILL_CHART));
    if (chart == "000000") return true;
    if (chart != last_chart_ && !look_up(chart, failure)) return false;
    if (!found_) return true;
    Field date_field;
    switch (transaction[TRAN_TYPE.position - 1]) {
        case '1':
            date_field = PAT_LAST_CHARGE_DATE;
            break;
        case '2':
            date_field = PAT_LAST_PAYMENT_DATE;
            break;
        default:
            return true;
    }
    std::string_view date = get(transaction, TRAN_DATE);
    if (date > get(record_, date_field)) {
        put(record_, date_field, date);
        changed_ = true;
    }
    return true;
}

bool PatientDates::flush(Failure& failure) {
    if (!changed_) return true;
    changed_ = false;
    checkpoint();
    Status s = patients_.rewrite(number_, record_);
    if (s.ok()) return true;
    failure = {Failure::file_error, s, number_, std::string(PATIENT_FILE)};
    return false;
}

std::string printable(std::string_view bytes) {
    std::string text(bytes);
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7e) c = '?';
    return text;
}

void show_lines(Terminal& term, int line, const std::vector<std::string>& lines) {
    for (const auto& text : lines) term.put(line++, 1, printable(text));
    term.refresh();
}

}  // namespace krv::posting
