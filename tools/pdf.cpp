// korvenda pdf OUT.pdf [--last N]: the reports of LPT1 as a PDF, so that statements, claims and
// reports can be mailed or archived. The pages are those the printer makes of the stream: a new
// page at each form feed (and after 66 lines without one), 66 lines of 80 columns of a
// monospace font on a US Letter page (6 lines and 10 characters an inch). The PDF is made in
// memory, written under a work name and renamed into place when complete; it replaces only a
// regular file. LPT1 is read only as a regular file, never through a symbolic link.
#include <hpdf.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/utility.h"
#include "tools/commands.h"

namespace krv {

namespace {

namespace fs = std::filesystem;

constexpr int PAGE_LINES = 66;
constexpr float PAGE_WIDTH = 612;   // 8.5 in
constexpr float PAGE_HEIGHT = 792;  // 11 in: 66 lines of 12 points
constexpr float LINE_HEIGHT = 12;
constexpr float FONT_SIZE = 10;    // Courier 10 points: 10 characters an inch
constexpr float LEFT_MARGIN = 66;  // 80 columns of 6 points centred on the page

using Page = std::vector<std::string>;

// The printer's pages of a print stream: a form feed starts a new page, and so does the 67th
// line of a page; the empty page after a closing form feed is no page.
std::vector<Page> pages_of(std::string_view stream) {
    std::vector<Page> pages(1);
    std::string line;
    auto end_line = [&] {
        if (pages.back().size() == PAGE_LINES) pages.emplace_back();
        pages.back().push_back(line);
        line.clear();
    };
    for (char c : stream) {
        if (c == '\n') {
            end_line();
        } else if (c == '\f') {
            if (!line.empty()) end_line();
            pages.emplace_back();
        } else if (c != '\r') {
            line += c;
        }
    }
    if (!line.empty()) end_line();
    if (pages.back().empty()) pages.pop_back();
    return pages;
}

// The text of a line in the font's encoding (WinAnsi): UTF-8 letters of Latin-1 as themselves,
// control characters as spaces, anything else as "?".
std::string encoded(std::string_view line) {
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(line[i]);
        if (c < 0x20) {
            out += ' ';
        } else if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < line.size()) {
            const unsigned char next = static_cast<unsigned char>(line[++i]);
            const unsigned code = ((c & 0x1Fu) << 6) | (next & 0x3Fu);
            out += code >= 0xA0 ? static_cast<char>(code) : '?';
        } else {
            if ((c & 0xE0) == 0xC0)
                i += 1;
            else if ((c & 0xF0) == 0xE0)
                i += 2;
            else if ((c & 0xF8) == 0xF0)
                i += 3;
            out += '?';
        }
    }
    return out;
}

void on_error(HPDF_STATUS error, HPDF_STATUS detail, void* data) {
    auto* failure = static_cast<std::string*>(data);
    if (failure->empty()) {
        char text[64];
        std::snprintf(text, sizeof text, "error 0x%04X (%u)", static_cast<unsigned>(error),
                      static_cast<unsigned>(detail));
        *failure = text;
    }
}

// The PDF's bytes, made in memory.
bool make_pdf(const std::vector<Page>& pages, std::string& bytes, std::string& failure) {
    HPDF_Doc pdf = HPDF_New(on_error, &failure);
    if (!pdf) return failure = "cannot start a PDF", false;
    HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    HPDF_SetInfoAttr(pdf, HPDF_INFO_CREATOR, "korvenda");
    HPDF_Font font = HPDF_GetFont(pdf, "Courier", "WinAnsiEncoding");
    for (const Page& lines : pages) {
        if (!failure.empty()) break;
        HPDF_Page page = HPDF_AddPage(pdf);
        HPDF_Page_SetWidth(page, PAGE_WIDTH);
        HPDF_Page_SetHeight(page, PAGE_HEIGHT);
        HPDF_Page_BeginText(page);
        HPDF_Page_SetFontAndSize(page, font, FONT_SIZE);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            if (lines[n].empty()) continue;
            const float baseline = PAGE_HEIGHT - LINE_HEIGHT * static_cast<float>(n + 1) + 3;
            HPDF_Page_TextOut(page, LEFT_MARGIN, baseline, encoded(lines[n]).c_str());
        }
        HPDF_Page_EndText(page);
    }
    if (failure.empty()) HPDF_SaveToStream(pdf);
    if (failure.empty()) {
        bytes.resize(HPDF_GetStreamSize(pdf));
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
        HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
        bytes.resize(size);
    }
    HPDF_Free(pdf);
    return failure.empty();
}

// The PDF replaces only a regular file (or goes where nothing is), never a device, a pipe or
// what a symbolic link names; "" or what is wrong.
std::string not_replaceable(const fs::path& out) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(out, ec);
    if (ec || !fs::exists(st) || fs::is_regular_file(st)) return "";
    return fs::is_symlink(st) ? "it is a symbolic link" : "it is not a regular file";
}

// The bytes under a work name beside out, made anew (never through a link), synced and renamed
// into place: 0 or an errno.
int write_in_place(const fs::path& out, std::string_view bytes) {
    const fs::path work = out.parent_path() / ("." + out.filename().string() + ".new");
    if (!write_work_file(work, bytes)) return errno;
    if (::rename(work.c_str(), out.c_str()) != 0) {
        const int error = errno;
        ::unlink(work.c_str());
        return error;
    }
    return 0;
}

}  // namespace

int write_reports_pdf(const fs::path& dir, const fs::path& out, std::size_t last, std::ostream& message,
                      std::ostream& err) {
    std::string stream;
    if (last > 0) {
        std::vector<std::string> reports;
        if (!last_reports(dir, last, reports, "pdf", err)) return 1;
        for (const std::string& r : reports) stream += r;
    } else if (int e = read_own_file(dir / "LPT1", stream)) {
        err << "korvenda pdf: cannot read " << (dir / "LPT1").string() << ": it " << own_file_problem(e) << "\n";
        return 1;
    }
    const std::vector<Page> pages = pages_of(stream);
    if (pages.empty()) {
        err << "korvenda pdf: LPT1 holds nothing to print\n";
        return 1;
    }
    if (std::string why = not_replaceable(out); !why.empty()) {
        err << "korvenda pdf: " << out.string() << " cannot be replaced: " << why
            << " (a PDF replaces only a regular file); no PDF was written\n";
        return 1;
    }
    std::string failure, bytes;
    if (make_pdf(pages, bytes, failure)) {
        if (int e = write_in_place(out, bytes)) failure = std::strerror(e);
    }
    if (!failure.empty()) {
        err << "korvenda pdf: cannot write " << out.string() << " (" << failure << "); no PDF was written\n";
        return 1;
    }
    message << "korvenda pdf: " << pages.size() << (pages.size() == 1 ? " page" : " pages") << " in " << out.string()
            << "\n";
    return 0;
}

}  // namespace krv
