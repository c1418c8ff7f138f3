// korvenda pdf OUT.pdf [--last N]: the reports of LPT1 as a PDF, so that statements, claims and
// reports can be mailed or archived. The pages are those the printer makes of the stream: a new
// page at each form feed (and after 66 lines without one), 66 lines of 80 columns, 10
// characters an inch, inside margins that any printer can print. The paper is the
// installation's ("paper = a4" or "letter" in KORVENDA.CFG), else the system's (libpaper:
// PAPERSIZE, /etc/papersize), else US Letter. The font is DejaVu Sans Mono (fonts-dejavu-core),
// embedded, so that the PDF looks the same everywhere. The PDF is made in memory, written under
// a work name and renamed into place when complete; it replaces only a regular file. LPT1 is
// read only as a regular file, never through a symbolic link.
#include <hpdf.h>
#include <paper.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/settings.h"
#include "runtime/shared_library.h"
#include "runtime/utility.h"
#include "tools/commands.h"

namespace krv {

namespace {

namespace fs = std::filesystem;

constexpr int PAGE_LINES = 66;
constexpr int PAGE_COLUMNS = 80;
constexpr float CHARACTER_WIDTH = 6;  // points: 10 characters an inch
constexpr float MARGIN = 36;          // points: half an inch, inside what printers can print
constexpr const char* FONT_FILE = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

struct Paper {
    std::string name;
    float width = 612;  // points
    float height = 792;
};

// The paper of a name that libpaper knows ("a4", "letter", "legal", ...).
std::optional<Paper> paper_named(const std::string& name) {
    const struct paper* info = paperinfo(name.c_str());
    if (!info) return std::nullopt;
    return Paper{papername(info), static_cast<float>(paperpswidth(info)), static_cast<float>(paperpsheight(info))};
}

Paper paper_of(const fs::path& dir) {
    paperinit();
    std::optional<Paper> paper;
    if (std::string setting = paper_setting(dir); !setting.empty()) paper = paper_named(setting);
    if (!paper) {
        if (char* system = systempapername()) {
            paper = paper_named(system);
            std::free(system);
        }
    }
    paperdone();
    return paper.value_or(Paper{"letter"});
}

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

// The functions of libhpdf that make the PDF, found when a PDF is first made.
struct Hpdf {
    decltype(&::HPDF_New) HPDF_New;
    decltype(&::HPDF_SetCompressionMode) HPDF_SetCompressionMode;
    decltype(&::HPDF_SetInfoAttr) HPDF_SetInfoAttr;
    decltype(&::HPDF_LoadTTFontFromFile) HPDF_LoadTTFontFromFile;
    decltype(&::HPDF_GetFont) HPDF_GetFont;
    decltype(&::HPDF_Font_TextWidth) HPDF_Font_TextWidth;
    decltype(&::HPDF_Font_GetAscent) HPDF_Font_GetAscent;
    decltype(&::HPDF_AddPage) HPDF_AddPage;
    decltype(&::HPDF_Page_SetWidth) HPDF_Page_SetWidth;
    decltype(&::HPDF_Page_SetHeight) HPDF_Page_SetHeight;
    decltype(&::HPDF_Page_BeginText) HPDF_Page_BeginText;
    decltype(&::HPDF_Page_SetFontAndSize) HPDF_Page_SetFontAndSize;
    decltype(&::HPDF_Page_TextOut) HPDF_Page_TextOut;
    decltype(&::HPDF_Page_EndText) HPDF_Page_EndText;
    decltype(&::HPDF_SaveToStream) HPDF_SaveToStream;
    decltype(&::HPDF_GetStreamSize) HPDF_GetStreamSize;
    decltype(&::HPDF_ReadFromStream) HPDF_ReadFromStream;
    decltype(&::HPDF_Free) HPDF_Free;
};

// nullptr, with why set, when libhpdf cannot be loaded.
const Hpdf* hpdf(std::string& why) {
    static SharedLibrary library(KORVENDA_HPDF_LIBRARY);
    static Hpdf api{};
#define KRV_FIND(name) library.find(#name, api.name, why)
    const bool found = KRV_FIND(HPDF_New) && KRV_FIND(HPDF_SetCompressionMode) && KRV_FIND(HPDF_SetInfoAttr) &&
                       KRV_FIND(HPDF_LoadTTFontFromFile) && KRV_FIND(HPDF_GetFont) && KRV_FIND(HPDF_Font_TextWidth) &&
                       KRV_FIND(HPDF_Font_GetAscent) && KRV_FIND(HPDF_AddPage) && KRV_FIND(HPDF_Page_SetWidth) &&
                       KRV_FIND(HPDF_Page_SetHeight) && KRV_FIND(HPDF_Page_BeginText) &&
                       KRV_FIND(HPDF_Page_SetFontAndSize) && KRV_FIND(HPDF_Page_TextOut) &&
                       KRV_FIND(HPDF_Page_EndText) && KRV_FIND(HPDF_SaveToStream) && KRV_FIND(HPDF_GetStreamSize) &&
                       KRV_FIND(HPDF_ReadFromStream) && KRV_FIND(HPDF_Free);
#undef KRV_FIND
    return found ? &api : nullptr;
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

// The PDF's bytes, made in memory. The 66 lines fill the paper's height inside the margins; the
// 80 columns stand in its middle.
bool make_pdf(const std::vector<Page>& pages, const Paper& paper, std::string& bytes, std::string& failure) {
    if (::access(FONT_FILE, R_OK) != 0)
        return failure = std::string("the font ") + FONT_FILE + " is missing (Debian package fonts-dejavu-core)", false;
    const Hpdf* api = hpdf(failure);
    if (!api) return false;
    const Hpdf& h = *api;
    HPDF_Doc pdf = h.HPDF_New(on_error, &failure);
    if (!pdf) return failure = "cannot start a PDF", false;
    h.HPDF_SetCompressionMode(pdf, HPDF_COMP_ALL);
    h.HPDF_SetInfoAttr(pdf, HPDF_INFO_CREATOR, "korvenda");
    const char* font_name = h.HPDF_LoadTTFontFromFile(pdf, FONT_FILE, HPDF_TRUE);  // embedded
    HPDF_Font font = font_name ? h.HPDF_GetFont(pdf, font_name, "WinAnsiEncoding") : nullptr;
    // The size at which a character is 6 points wide; a line's letters hang from its top.
    const auto* m = reinterpret_cast<const HPDF_BYTE*>("M");
    const float font_size = font ? CHARACTER_WIDTH * 1000 / static_cast<float>(h.HPDF_Font_TextWidth(font, m, 1).width)
                                 : 10;
    const float ascent = font ? static_cast<float>(h.HPDF_Font_GetAscent(font)) * font_size / 1000 : 0;
    const float line_height = (paper.height - 2 * MARGIN) / PAGE_LINES;
    const float left = (paper.width - CHARACTER_WIDTH * PAGE_COLUMNS) / 2;
    for (const Page& lines : pages) {
        if (!failure.empty()) break;
        HPDF_Page page = h.HPDF_AddPage(pdf);
        h.HPDF_Page_SetWidth(page, paper.width);
        h.HPDF_Page_SetHeight(page, paper.height);
        h.HPDF_Page_BeginText(page);
        h.HPDF_Page_SetFontAndSize(page, font, font_size);
        for (std::size_t n = 0; n < lines.size(); ++n) {
            if (lines[n].empty()) continue;
            const float baseline = paper.height - MARGIN - line_height * static_cast<float>(n) - ascent;
            h.HPDF_Page_TextOut(page, left, baseline, encoded(lines[n]).c_str());
        }
        h.HPDF_Page_EndText(page);
    }
    if (failure.empty()) h.HPDF_SaveToStream(pdf);
    if (failure.empty()) {
        bytes.resize(h.HPDF_GetStreamSize(pdf));
        HPDF_UINT32 size = static_cast<HPDF_UINT32>(bytes.size());
        h.HPDF_ReadFromStream(pdf, reinterpret_cast<HPDF_BYTE*>(bytes.data()), &size);
        bytes.resize(size);
    }
    h.HPDF_Free(pdf);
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
    const Paper paper = paper_of(dir);
    if (make_pdf(pages, paper, bytes, failure)) {
        if (int e = write_in_place(out, bytes)) failure = std::strerror(e);
    }
    if (!failure.empty()) {
        err << "korvenda pdf: cannot write " << out.string() << " (" << failure << "); no PDF was written\n";
        return 1;
    }
    message << "korvenda pdf: " << pages.size() << (pages.size() == 1 ? " page" : " pages") << " of " << paper.name
            << " paper in " << out.string() << "\n";
    return 0;
}

}  // namespace krv
