// korvenda dump and load: a data file's records as lines of text, and back.
//
// A line is the record's bytes exactly as they stand, ended by a line feed; a relative file's
// line starts with the record number in 5 digits and a space. Every byte but the line feed
// passes through unchanged (binary zeros, 0xFF markers, any character set), so a dump loads
// back byte for byte. A record holding a line-feed byte cannot be a line: dump stops before
// it with an error (never printing part of a record) and load sees it as a line of the wrong
// length and refuses the whole input.
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <istream>
#include <ostream>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "ar/posting.h"
#include "data/any_file.h"
#include "data/codec.h"
#include "data/files.h"
#include "runtime/record_engine.h"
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

// The file under the name the suite gives it: "artrans.dat" is ARTRANS.DAT, never a second
// file beside it that no program reads.
fs::path canonical_path(const fs::path& file, const FileLayout& layout) {
    return file.parent_path() / std::string(layout.name);
}

// ---- dump ----

// The whole dump is gathered before any of it is written: the file is read in one read
// transaction (a consistent picture of it) that ends before the output, so a slow reader of
// the output (a pager, a pipe) never holds up another terminal's change of the file.
class BufferedOut {
public:
    explicit BufferedOut(std::ostream& out) : out_(out) { buffer_.reserve(CHUNK); }
    void line(std::string_view prefix, std::string_view record) {
        buffer_.append(prefix).append(record).push_back('\n');
    }
    bool ok() const { return ok_; }
    // Writes what is buffered and flushes the stream too, so that a write that fails (a full
    // disk) is seen here and not lost at exit.
    bool flush() {
        out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
        buffer_.clear();
        out_.flush();
        return static_cast<bool>(out_);
    }

private:
    static constexpr std::size_t CHUNK = 1 << 20;
    std::ostream& out_;
    std::string buffer_;
    bool ok_ = true;
};

std::string describe_record(const FileLayout& layout, std::string_view record, std::uint32_t number, long ordinal) {
    switch (layout.organisation) {
        case Organisation::relative: return "record number " + encode_record_number(number);
        case Organisation::indexed: return "the record with key \"" + std::string(layout.key_of(record)) + "\"";
        case Organisation::sequential: break;
    }
    return "record " + std::to_string(ordinal);
}

// ---- load ----

// Checks each line as it comes and writes its record to the new file, which takes the old
// file's place only when every line has been taken: any error discards it.
class Loader {
public:
    Loader(const FileLayout& layout, AnyFile& file) : layout_(layout), file_(file) {
        if (layout.organisation == Organisation::relative) first_line_.assign(layout.max_number + 1, 0);
    }

    // False with `error` set when the line is malformed or cannot be written.
    bool take(std::string_view line, std::string& error) {
        ++line_;
        const bool relative = layout_.organisation == Organisation::relative;
        const std::size_t expected = layout_.record_length + (relative ? 6 : 0);
        if (line.size() != expected) {
            error = std::to_string(line.size()) + " bytes where a line of " + std::string(layout_.name) + " has " +
                    std::to_string(expected) +
                    (relative ? " (the record number in 5 digits, a space and the record)" : "");
            if (!line.empty() && line.back() == '\r') error += "; the line ends in a carriage return";
            return false;
        }
        std::uint32_t number = 0;
        if (relative) {
            if (!relative_number(line, number, error)) return false;
            line.remove_prefix(6);
        }
        Status s = file_.write(line, number);
        const bool indexed = layout_.organisation == Organisation::indexed;
        if (s == status::duplicate && indexed) {
            std::string_view key = layout_.key_of(line);
            error = "key \"" + std::string(key) + "\" is already on " +
                    (key == previous_key_ ? "line " + std::to_string(line_ - 1) : std::string("an earlier line"));
            return false;
        }
        if (!s.ok()) {
            error = "cannot write the record (status " + s.text() + ")";
            return false;
        }
        if (indexed) previous_key_.assign(layout_.key_of(line));
        return true;
    }

    long line() const { return line_; }

private:
    bool relative_number(std::string_view line, std::uint32_t& number, std::string& error) {
        const std::string digits(line.substr(0, 5));
        auto n = decode_record_number(digits);
        if (!n) {
            error = "the record number \"" + digits + "\" is not 5 digits";
            return false;
        }
        if (line[5] != ' ') {
            error = "a space must follow the record number";
            return false;
        }
        if (*n < 1 || *n > layout_.max_number) {
            error = "record number " + digits + " is outside 1 to " + std::to_string(layout_.max_number);
            return false;
        }
        if (first_line_[*n]) {
            error = "record number " + digits + " is already on line " + std::to_string(first_line_[*n]);
            return false;
        }
        first_line_[*n] = line_;
        number = *n;
        return true;
    }

    const FileLayout& layout_;
    AnyFile& file_;
    long line_ = 0;
    std::vector<long> first_line_;
    std::string previous_key_;
};

// Feeds every line the reader gives to the loader; false at the first line it refuses, or
// when the input cannot be read (`unreadable` set).
bool load_lines(const InputReader& read, Loader& loader, std::string& error, bool& unreadable) {
    std::string pending;
    std::vector<char> chunk(1 << 20);
    for (;;) {
        long got = read(chunk.data(), chunk.size());
        if (got < 0) {
            unreadable = true;
            return false;
        }
        if (got == 0) break;
        std::string_view text(chunk.data(), static_cast<std::size_t>(got));
        while (!text.empty()) {
            const void* found = std::memchr(text.data(), '\n', text.size());
            if (!found) {
                pending.append(text);
                break;
            }
            std::size_t end = static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
            bool ok;
            if (pending.empty()) {
                ok = loader.take(text.substr(0, end), error);
            } else {
                pending.append(text.substr(0, end));
                ok = loader.take(pending, error);
                pending.clear();
            }
            if (!ok) return false;
            text.remove_prefix(end + 1);
        }
    }
    return pending.empty() || loader.take(pending, error);
}

// A posting run that stopped after its commit leaves its mark in the bill file; the run that
// finishes it needs the mark, and a load would drop it.
bool posting_pending(const fs::path& bill_path) {
    if (!engine::data_file_exists(bill_path)) return false;
    IndexedFile bills = make_indexed_file(bill_path, file_layout(BILL_FILE));
    if (!bills.open(OpenMode::input).ok()) return false;
    bool pending = !bills.mark(posting::MARK_NAME).empty();
    std::ignore = bills.close();
    return pending;
}

}  // namespace

int dump_file(const std::filesystem::path& named, std::ostream& out, std::ostream& err) {
    const FileLayout* layout = layout_or_complain(named, "dump", err);
    if (!layout) return 1;
    const fs::path file = canonical_path(named, *layout);
    if (!engine::data_file_exists(file)) {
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
            std::ignore = data.close();
            err << "korvenda dump: " << file.string() << ": " << describe_record(*layout, record, number, ordinal)
                << " holds a line-feed byte and cannot be written as a line; the dump stops before it\n";
            return 1;
        }
        lines.line(relative ? encode_record_number(number) + " " : std::string(), record);
    }
    std::ignore = data.close();
    bool written = lines.flush() && lines.ok();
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

int load_file(const std::filesystem::path& named, const InputReader& read, std::ostream& err) {
    const FileLayout* layout = layout_or_complain(named, "load", err);
    if (!layout) return 1;
    const fs::path file = canonical_path(named, *layout);
    const std::string where = "korvenda load: " + file.string();
    // A load of either file would make the posting run that finishes the stopped one post its
    // transactions again (a loaded ARTRANS.DAT is a new file to it).
    if ((layout->name == BILL_FILE || layout->name == TRANSACTION_FILE) &&
        posting_pending(file.parent_path() / std::string(BILL_FILE))) {
        err << where << ": a posting run stopped before it finished; run the posting run (KRV03009) first, "
            << "or it would post its transactions again; the file is unchanged\n";
        return 1;
    }

    AnyFile data(file, *layout);
    Status status = data.open(OpenMode::output);
    if (!status.ok()) {
        err << where << ": cannot open for output (status " << status.text() << "); the file is unchanged\n";
        return 1;
    }
    Loader loader(*layout, data);
    std::string error;
    bool unreadable = false;
    if (!load_lines(read, loader, error, unreadable)) {
        data.discard();
        if (unreadable)
            err << where << ": cannot read the input; the file is unchanged\n";
        else
            err << where << ": line " << loader.line() << ": " << error << "; the file is unchanged\n";
        return 1;
    }
    status = data.close();
    if (!status.ok()) {
        err << where << ": cannot complete the file (status " << status.text() << "); the file is unchanged\n";
        return 1;
    }
    return 0;
}

int load_file(const std::filesystem::path& file, std::istream& in, std::ostream& err) {
    return load_file(
        file,
        [&in](char* buffer, std::size_t size) -> long {
            in.read(buffer, static_cast<std::streamsize>(size));
            if (in.bad()) return -1;
            return static_cast<long>(in.gcount());
        },
        err);
}

int load_file(const std::filesystem::path& file, int fd, std::ostream& err) {
    return load_file(
        file,
        [fd](char* buffer, std::size_t size) -> long {
            for (;;) {
                ssize_t got = ::read(fd, buffer, size);
                if (got >= 0 || errno != EINTR) return static_cast<long>(got);
            }
        },
        err);
}

}  // namespace krv
