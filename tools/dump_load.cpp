// korvenda dump and load: a data file's records as lines of text, and back.
//
// A line is the record's bytes exactly as they stand, ended by a line feed; a relative file's
// line starts with the record number in 5 digits and a space. Every byte but the line feed
// passes through unchanged (binary zeros, 0xFF markers, any character set), so a dump loads
// back byte for byte. A record holding a line-feed byte cannot be a line: dump stops before
// it with an error (never printing part of a record) and load sees it as a line of the wrong
// length and refuses the whole input.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>
#include <vector>

#include "data/any_file.h"
#include "data/codec.h"
#include "tools/commands.h"

namespace krv {
namespace {

namespace fs = std::filesystem;

std::string known_files() {
    std::string names;
    for (const FileLayout& layout : data_file_layouts()) {
        if (!names.empty()) names += ", ";
        names += layout.name;
    }
    return names;
}

const FileLayout* layout_or_complain(const fs::path& file, const char* verb, std::ostream& err) {
    const FileLayout* layout = find_file_layout(file.filename().string());
    if (!layout)
        err << "korvenda " << verb << ": " << file.string() << " is not a data file of the suite (" << known_files()
            << ")\n";
    return layout;
}

// ---- dump ----

class BufferedOut {
public:
    explicit BufferedOut(std::ostream& out) : out_(out) { buffer_.reserve(CHUNK + 1024); }
    void line(std::string_view prefix, std::string_view record) {
        buffer_.append(prefix).append(record).push_back('\n');
        if (buffer_.size() >= CHUNK) flush();
    }
    bool flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
        return static_cast<bool>(out_);
    }

private:
    static constexpr std::size_t CHUNK = 1 << 20;
    std::ostream& out_;
    std::string buffer_;
};

std::string describe_record(const FileLayout& layout, std::string_view record, std::uint32_t number,
                            long ordinal) {
    switch (layout.organisation) {
        case Organisation::relative: return "record number " + encode_record_number(number);
        case Organisation::indexed:
            return "the record with key \"" + std::string(record.substr(layout.key_position - 1, layout.key_length)) +
                   "\"";
        case Organisation::sequential: break;
    }
    return "record " + std::to_string(ordinal);
}

// ---- load ----

struct Loaded {
    std::string data;                   // the records back to back
    std::vector<std::uint32_t> numbers;  // relative files: the record number of each
    std::vector<long> lines;             // the input line of each record
    std::size_t count = 0;
    std::string_view record(std::size_t i, std::size_t length) const {
        return std::string_view(data).substr(i * length, length);
    }
};

class LineChecker {
public:
    LineChecker(const FileLayout& layout) : layout_(layout) {
        if (layout.organisation == Organisation::relative) first_line_.assign(layout.max_number + 1, 0);
    }

    // Checks one line and keeps its record; false with `error` set when it is malformed.
    bool take(std::string_view line, long number, Loaded& loaded, std::string& error) {
        const bool relative = layout_.organisation == Organisation::relative;
        const std::size_t expected = layout_.record_length + (relative ? 6 : 0);
        if (line.size() != expected) {
            error = std::to_string(line.size()) + " bytes where a line of " + std::string(layout_.name) + " has " +
                    std::to_string(expected) +
                    (relative ? " (the record number in 5 digits, a space and the record)" : "");
            if (!line.empty() && line.back() == '\r') error += "; the line ends in a carriage return";
            return false;
        }
        if (relative) {
            auto n = decode_record_number(line.substr(0, 5));
            if (!n) {
                error = "the record number \"" + std::string(line.substr(0, 5)) + "\" is not 5 digits";
                return false;
            }
            if (line[5] != ' ') {
                error = "a space must follow the record number";
                return false;
            }
            if (*n < 1 || *n > layout_.max_number) {
                error = "record number " + std::string(line.substr(0, 5)) + " is outside 1 to " +
                        std::to_string(layout_.max_number);
                return false;
            }
            if (first_line_[*n]) {
                error = "record number " + std::string(line.substr(0, 5)) + " is already on line " +
                        std::to_string(first_line_[*n]);
                return false;
            }
            first_line_[*n] = number;
            loaded.numbers.push_back(*n);
            line.remove_prefix(6);
        }
        loaded.data.append(line);
        loaded.lines.push_back(number);
        ++loaded.count;
        return true;
    }

private:
    const FileLayout& layout_;
    std::vector<long> first_line_;
};

// Reads every line of in; false with the failing line and error set.
bool read_lines(std::istream& in, const FileLayout& layout, Loaded& loaded, long& failing_line, std::string& error) {
    LineChecker checker(layout);
    std::string pending;
    std::vector<char> chunk(1 << 20);
    long line_number = 0;
    std::streambuf* source = in.rdbuf();
    for (;;) {
        std::streamsize got = source ? source->sgetn(chunk.data(), static_cast<std::streamsize>(chunk.size())) : 0;
        if (got <= 0) break;
        std::string_view text(chunk.data(), static_cast<std::size_t>(got));
        while (!text.empty()) {
            const void* found = std::memchr(text.data(), '\n', text.size());
            if (!found) {
                pending.append(text);
                break;
            }
            std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
            ++line_number;
            bool ok;
            if (pending.empty()) {
                ok = checker.take(text.substr(0, end), line_number, loaded, error);
            } else {
                pending.append(text.substr(0, end));
                ok = checker.take(pending, line_number, loaded, error);
                pending.clear();
            }
            if (!ok) {
                failing_line = line_number;
                return false;
            }
            text.remove_prefix(end + 1);
        }
    }
    if (!pending.empty() && !checker.take(pending, ++line_number, loaded, error)) {
        failing_line = line_number;
        return false;
    }
    return true;
}

// The records of an indexed or relative file in the order they are written: by key or number.
std::vector<std::uint32_t> write_order(const FileLayout& layout, const Loaded& loaded) {
    std::vector<std::uint32_t> order(loaded.count);
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = static_cast<std::uint32_t>(i);
    if (layout.organisation == Organisation::sequential) return order;
    auto less = [&](std::uint32_t a, std::uint32_t b) {
        if (layout.organisation == Organisation::relative) return loaded.numbers[a] < loaded.numbers[b];
        std::string_view ka = loaded.record(a, layout.record_length).substr(layout.key_position - 1, layout.key_length);
        std::string_view kb = loaded.record(b, layout.record_length).substr(layout.key_position - 1, layout.key_length);
        return ka < kb;
    };
    if (!std::is_sorted(order.begin(), order.end(), less)) std::stable_sort(order.begin(), order.end(), less);
    return order;
}

// The first line (in input order) whose key an earlier line already has; 0 when none.
long first_duplicate_key(const FileLayout& layout, const Loaded& loaded, const std::vector<std::uint32_t>& order,
                         long& earlier_line, std::string& key) {
    long worst = 0;
    for (std::size_t i = 1; i < order.size(); ++i) {
        std::string_view a = loaded.record(order[i - 1], layout.record_length).substr(layout.key_position - 1, layout.key_length);
        std::string_view b = loaded.record(order[i], layout.record_length).substr(layout.key_position - 1, layout.key_length);
        if (a != b) continue;
        // stable order: the group's first element is its earliest line
        std::size_t first = i - 1;
        while (first > 0 && loaded.record(order[first - 1], layout.record_length)
                                    .substr(layout.key_position - 1, layout.key_length) == a)
            --first;
        long line = loaded.lines[order[i]];
        if (worst == 0 || line < worst) {
            worst = line;
            earlier_line = loaded.lines[order[first]];
            key = std::string(b);
        }
    }
    return worst;
}

}  // namespace

int dump_file(const std::filesystem::path& file, std::ostream& out, std::ostream& err) {
    const FileLayout* layout = layout_or_complain(file, "dump", err);
    if (!layout) return 1;
    std::error_code ec;
    if (!fs::exists(file, ec)) {
        err << "korvenda dump: " << file.string() << " does not exist\n";
        return 1;
    }
    AnyFile data(file, *layout);
    Status status = data.open(OpenMode::input);
    if (!status.ok()) {
        err << "korvenda dump: cannot open " << file.string() << " (status " << status.text() << ")\n";
        return 1;
    }
    BufferedOut lines(out);
    std::string record;
    std::uint32_t number = 0;
    long ordinal = 0;
    const bool relative = layout->organisation == Organisation::relative;
    for (;;) {
        status = data.read_next(record, &number);
        if (!status.ok()) break;
        ++ordinal;
        if (record.find('\n') != std::string::npos) {
            lines.flush();
            data.close();
            err << "korvenda dump: " << file.string() << ": " << describe_record(*layout, record, number, ordinal)
                << " holds a line-feed byte and cannot be written as a line; the dump stops before it\n";
            return 1;
        }
        lines.line(relative ? encode_record_number(number) + " " : std::string(), record);
    }
    data.close();
    bool written = lines.flush();
    if (!status.at_end()) {
        err << "korvenda dump: cannot read " << file.string() << " after " << ordinal << " records (status "
            << status.text() << ")\n";
        return 1;
    }
    if (!written) {
        err << "korvenda dump: cannot write the output\n";
        return 1;
    }
    return 0;
}

int load_file(const std::filesystem::path& file, std::istream& in, std::ostream& err) {
    const FileLayout* layout = layout_or_complain(file, "load", err);
    if (!layout) return 1;
    const std::string where = "korvenda load: " + file.string();

    Loaded loaded;
    long bad_line = 0;
    std::string error;
    if (!read_lines(in, *layout, loaded, bad_line, error)) {
        err << where << ": line " << bad_line << ": " << error << "; the file is unchanged\n";
        return 1;
    }
    if (in.bad()) {
        err << where << ": cannot read the input; the file is unchanged\n";
        return 1;
    }
    std::vector<std::uint32_t> order = write_order(*layout, loaded);
    if (layout->organisation == Organisation::indexed) {
        long earlier = 0;
        std::string key;
        if (long line = first_duplicate_key(*layout, loaded, order, earlier, key)) {
            err << where << ": line " << line << ": key \"" << key << "\" is already on line " << earlier
                << "; the file is unchanged\n";
            return 1;
        }
    }

    AnyFile data(file, *layout);
    Status status = data.open(OpenMode::output);
    if (!status.ok()) {
        err << where << ": cannot open for output (status " << status.text() << "); the file is unchanged\n";
        return 1;
    }
    for (std::uint32_t i : order) {
        status = data.write(loaded.record(i, layout->record_length),
                            layout->organisation == Organisation::relative ? loaded.numbers[i] : 0);
        if (!status.ok()) {
            data.discard();
            err << where << ": line " << loaded.lines[i] << ": cannot write the record (status " << status.text()
                << "); the file is unchanged\n";
            return 1;
        }
    }
    status = data.close();
    if (!status.ok()) {
        err << where << ": cannot complete the file (status " << status.text() << "); the file is unchanged\n";
        return 1;
    }
    return 0;
}

}  // namespace krv
