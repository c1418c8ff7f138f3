// The form engine under random keys: forms of every shape (text, upper-case, password and
// numeric fields of any digits, decimals and sign, dates, auto-complete) built from the first
// bytes of the input, then keys from the rest until they run out. Every field keeps its length,
// and what a numeric field holds is always a number of its shape.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "runtime/form.h"
#include "runtime/terminal.h"

namespace {

using namespace krv;
using fuzz::check;

// Reads the fuzzer's buffer in place without copying it, so the buffer must outlive this object.
// The position only moves forward.
class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    // Past the end this gives 0 rather than failing, so even an empty input builds a whole form.
    std::uint8_t byte() { return empty() ? 0 : data_[at_++]; }

private:
    const std::uint8_t* data_;
    std::size_t size_, at_ = 0;
};

// A key byte below the table's size is an index into it, so the order here fixes what existing
// inputs mean. FUNCTION_KEY is the first value after the twelve entries; a longer table would hide
// it, since the table is tested first.
constexpr KeyKind SPECIAL_KEYS[] = {KeyKind::enter,    KeyKind::esc,  KeyKind::backspace, KeyKind::tab,
                                    KeyKind::back_tab, KeyKind::up,   KeyKind::down,      KeyKind::left,
                                    KeyKind::right,    KeyKind::home, KeyKind::end,       KeyKind::del};
constexpr std::uint8_t FUNCTION_KEY = 12;
constexpr std::uint8_t WIDE_CHARACTER = 0xFF;

std::vector<Key> keys_of(Input& in) {
    std::vector<Key> keys;
    // The cap bounds the work of one input; bytes left after 2000 keys are ignored.
    while (!in.empty() && keys.size() < 2000) {
        const std::uint8_t b = in.byte();
        if (b < std::size(SPECIAL_KEYS))
            keys.push_back(Key::of(SPECIAL_KEYS[b]));
        else if (b == FUNCTION_KEY)
            keys.push_back(Key::function(1 + in.byte() % 10));
        else if (b == WIDE_CHARACTER)
            keys.push_back(Key::character(static_cast<char32_t>(in.byte() << 8 | in.byte())));
        else
            keys.push_back(Key::character(b));
    }
    return keys;
}

void check_shape(std::int64_t value, Shape shape) {
    check(static_cast<int>(zero_suppressed(value, shape).size()) == shape.width(), "zero_suppressed width");
    const std::string filled = zero_filled(value, shape);
    check(static_cast<int>(filled.size()) == shape.width(), "zero_filled width");
    std::int64_t back = 0;
    check(parse_number(filled, shape, back), "a zero-filled value parses in its shape");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    Form form;
    if (in.byte() & 1) form.auto_complete();
    if (in.byte() & 1) form.clear_first();
    // Points at fields the form owns, and is used after later fields are added, so those must stay
    // where they are. A date adds three entries, so six rounds can give up to 18.
    std::vector<EntryField*> fields;
    const int count = 1 + in.byte() % 6;
    for (int i = 0; i < count; ++i) {
        const int line = 1 + in.byte() % 25, column = 1 + in.byte() % 80;
        switch (in.byte() % 5) {
            case 0: fields.push_back(&form.entry(line, column, 1 + in.byte() % 40)); break;
            case 1: fields.push_back(&form.entry(line, column, 1 + in.byte() % 40).upper()); break;
            case 2: fields.push_back(&form.password(line, column, 1 + in.byte() % 8)); break;
            case 3: {
                Shape shape{in.byte() % 10, in.byte() % 4, (in.byte() & 1) != 0};
                // Bytes 20 and 4 give 0 integer digits and 0 decimals; such a shape could hold no
                // number, so it gets one digit.
                if (shape.integer_digits + shape.decimals == 0) shape.integer_digits = 1;
                fields.push_back(&form.number(line, column, shape));
                break;
            }
            case 4: {
                DateEntry date = form.date(line, column);
                fields.insert(fields.end(), {date.month, date.day, date.year});
                break;
            }
        }
        if (in.byte() % 4 == 0) form.text(line, 0, "TEXT:");
    }

    // Takes what is left of the input, so the form must be complete before this.
    VirtualTerminal term(keys_of(in));
    term.keep_snapshots = false;
    form.show(term);
    // Running out of keys is the normal end of an input, not a failure.
    try {
        for (int round = 0; round < 1000; ++round) {
            const int code = form.accept(term);
            check(code >= KEY_RETURN && code <= KEY_F10, "a key code of a key that ends an entry");
            for (const EntryField* f : fields) {
                check(static_cast<int>(f->text().size()) == f->length(), "a field keeps its length");
                if (f->kind() != EntryField::Kind::number) continue;
                std::int64_t value = 0;
                check(parse_number(f->text(), f->shape(), value), "a numeric field holds a number of its shape");
                check(value == f->value(), "a numeric field's value is its text");
                check_shape(value, f->shape());
            }
            // Reads a single character between entries from the same keys. The last argument
            // alternates: true in rounds 0, 6 and 12, false in 3, 9 and 15.
            if (round % 3 == 0) (void)accept_char(term, 24, 1, nullptr, round % 2 == 0);
        }
    } catch (const KeysRanOut&) {
    }
    return 0;
}
