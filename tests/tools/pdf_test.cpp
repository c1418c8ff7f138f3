// korvenda pdf: the PDF, turned back into text by poppler's pdftotext, is the print stream of
// LPT1 page by page and line by line.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace krv {
namespace {

namespace fs = std::filesystem;
using test::read_bytes;
using test::TempDir;
using test::write_bytes;

// Runs the built korvenda binary through the shell to turn LPT1 into a PDF, then has pdftotext
// turn the PDF back into text. The print stream and the extracted text both go through pages_of,
// which brings them to the same form, so pages can be compared line by line. Other tests use a
// hand-written stream to check page breaks and non-ASCII letters, and make rendering fail to check
// that no output file is left. The helper here discards the command's output and returns its exit
// status.
int run_quietly(const std::string& command) { return WEXITSTATUS(std::system((command + " >/dev/null 2>&1").c_str())); }

using Pages = std::vector<std::vector<std::string>>;

// Pages of lines without their trailing spaces, without the blank lines that end a page.
Pages pages_of(const std::string& text, std::size_t margin = 0) {
    // Starts with one page, so that lines before the first form feed have somewhere to go.
    Pages pages(1);
    std::string line;
    auto end_line = [&] {
        // For a line of blanks only, find_last_not_of returns npos, and adding 1 wraps to 0, so
        // the whole line is erased.
        line.erase(line.find_last_not_of(' ') + 1);
        // A line shorter than the margin becomes empty, because substr would throw for a start
        // beyond the end.
        pages.back().push_back(line.size() >= margin ? line.substr(margin) : "");
        line.clear();
    };
    for (char c : text) {
        if (c == '\n') {
            end_line();
        } else if (c == '\f') {
            // Text cut off by a form feed without a line feed still counts as a line of the page
            // it is on.
            if (!line.empty()) end_line();
            pages.emplace_back();
        } else {
            line += c;
        }
    }
    if (!line.empty()) end_line();
    // Only blank lines at the end of a page and empty pages at the end of the text go. "A\n\f"
    // gives one page, not two, while an empty page in the middle stays and keeps the page count
    // right.
    for (auto& page : pages)
        while (!page.empty() && page.back().empty()) page.pop_back();
    while (!pages.empty() && pages.back().empty()) pages.pop_back();
    return pages;
}

// The PDF's text: 6 points a character, and on Letter paper the 80 columns start 11 characters
// from the edge of the page.
Pages text_of_pdf(const fs::path& pdf) {
    const fs::path text = pdf.string() + ".txt";
    EXPECT_EQ(run_quietly("pdftotext -fixed 6 -enc UTF-8 '" + pdf.string() + "' '" + text.string() + "'"), 0)
        << "pdftotext (poppler-utils) is needed";
    return pages_of(read_bytes(text), 11);
}

// Runs korvenda pdf, on Letter paper unless the environment says otherwise.
std::string korvenda_pdf(const fs::path& dir, const std::string& arguments, int* status = nullptr,
                         const std::string& environment = "PAPERSIZE=letter") {
    const std::string command = environment + " '" KORVENDA_BINARY "' -C '" + dir.string() + "' pdf " + arguments +
                                " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    int raw = ::pclose(pipe);
    if (status) *status = WEXITSTATUS(raw);
    return out;
}

TEST(Pdf, TheReportsOfLpt1PageByPage) {
    TempDir dir;
    ASSERT_EQ(run_quietly("'" KORVENDA_BINARY "' demo '" + (dir / "office").string() + "'"), 0);
    for (int i = 0; i < 3; ++i) test::run_program(dir / "office", i == 1 ? "KRV03009" : "KRV03002", "x");
    const std::string lpt1 = read_bytes(dir / "office/LPT1");
    const Pages printed = pages_of(lpt1);
    ASSERT_GE(printed.size(), 3u);

    int status = -1;
    std::string said = korvenda_pdf(dir / "office", "../all.pdf", &status);
    ASSERT_EQ(status, 0) << said;
    EXPECT_NE(said.find(std::to_string(printed.size()) + " pages of letter paper in ../all.pdf"), std::string::npos)
        << said;
    EXPECT_EQ(text_of_pdf(dir / "all.pdf"), printed);

    said = korvenda_pdf(dir / "office", "../last.pdf --last 1", &status);
    ASSERT_EQ(status, 0) << said;
    const Pages last = text_of_pdf(dir / "last.pdf");
    ASSERT_FALSE(last.empty());
    EXPECT_EQ(last, Pages(printed.end() - static_cast<std::ptrdiff_t>(last.size()), printed.end()));
    EXPECT_NE(last.front().front().find("KORVENDA"), std::string::npos);
}

// 66 lines make a page, as on the paper; letters beyond ASCII come through.
TEST(Pdf, SixtySixLinesAPageAndLettersBeyondAscii) {
    TempDir dir;
    test::init_dir(dir / "office");
    std::string stream;
    for (int n = 1; n <= 70; ++n)
        stream += std::string(static_cast<std::size_t>(n % 7), ' ') + "LINE " + std::to_string(n) + "\n";
    // The name is 12 characters but 14 bytes in UTF-8. With 68 dots it fills exactly 80 columns,
    // so counting bytes as columns would make the line too wide. The final form feed must not add
    // a fourth page.
    stream += "\fMÜLLER, JOSÉ" + std::string(68, '.') + "\n\f";
    write_bytes(dir / "office/LPT1", stream);
    int status = -1;
    std::string said = korvenda_pdf(dir / "office", "../out.pdf", &status);
    ASSERT_EQ(status, 0) << said;
    const Pages pages = text_of_pdf(dir / "out.pdf");
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].size(), 66u);
    EXPECT_EQ(pages[0][0], " LINE 1");
    EXPECT_EQ(pages[0][65], "   LINE 66");
    EXPECT_EQ(pages[1].front(), "    LINE 67");
    EXPECT_EQ(pages[1].back(), "LINE 70");
    EXPECT_EQ(pages[2], std::vector<std::string>{"MÜLLER, JOSÉ" + std::string(68, '.')});
}

std::string output_of(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    std::string out;
    char buffer[512];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
    return out;
}

// The paper comes from KORVENDA.CFG, else from the system (PAPERSIZE, the papersize file), else
// it is Letter; the text keeps inside margins, in a font that the PDF carries.
TEST(Pdf, ThePaperOfTheInstallationOrTheSystemWithMarginsAndAnEmbeddedFont) {
    TempDir dir;
    test::init_dir(dir / "office");
    write_bytes(dir / "office/LPT1", "FIRST LINE\n\f");
    struct Case {
        std::string settings, environment, page_size;
    };
    const Case cases[] = {
        {"", "PAPERSIZE=a4", "595.276 x 841.89 pts (A4)"},
        {"", "PAPERSIZE=letter", "612 x 792 pts (letter)"},
        {"paper = letter\n", "PAPERSIZE=a4", "612 x 792 pts (letter)"},
        {"paper = a4\n", "PAPERSIZE=letter", "595.276 x 841.89 pts (A4)"},
        {"", "PAPERSIZE= PAPERCONF=" + (dir / "no-papersize").string(), "612 x 792 pts (letter)"},
    };
    for (const Case& c : cases) {
        write_bytes(dir / "office/KORVENDA.CFG", c.settings);
        int status = -1;
        const std::string said = korvenda_pdf(dir / "office", "../out.pdf", &status, c.environment);
        ASSERT_EQ(status, 0) << said;
        const std::string info = output_of("pdfinfo '" + (dir / "out.pdf").string() + "'");
        EXPECT_NE(info.find("Page size:       " + c.page_size), std::string::npos) << c.environment << "\n" << info;
    }
    // One font, embedded (pdffonts: name type encoding emb sub uni object).
    const std::string fonts = output_of("pdffonts '" + (dir / "out.pdf").string() + "'");
    std::istringstream font_line(fonts.substr(fonts.rfind('\n', fonts.find("DejaVuSansMono")) + 1));
    std::string name, type, encoding, embedded;
    font_line >> name >> type >> encoding >> embedded;
    EXPECT_EQ(type + " " + encoding + " " + embedded, "TrueType WinAnsi yes") << fonts;
    EXPECT_EQ(std::count(fonts.begin(), fonts.end(), '\n'), 3) << fonts;
    // The first line stands half an inch from the top and the left edges.
    const std::string boxes = output_of("pdftotext -bbox '" + (dir / "out.pdf").string() + "' -");
    double x = 0, y = 0;
    const std::size_t word = boxes.find("<word xMin=\"");
    ASSERT_NE(word, std::string::npos) << boxes;
    ASSERT_EQ(std::sscanf(boxes.c_str() + word, "<word xMin=\"%lf\" yMin=\"%lf\"", &x, &y), 2) << boxes;
    EXPECT_GE(x, 36.0);
    EXPECT_GE(y, 35.9);
    EXPECT_LT(y, 40.0);
}

TEST(Pdf, NothingToRenderOrNowhereToWriteLeavesNoFile) {
    TempDir dir;
    test::init_dir(dir / "office");
    int status = -1;
    std::string said = korvenda_pdf(dir / "office", "../out.pdf", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("cannot read"), std::string::npos) << said;
    write_bytes(dir / "office/LPT1", "A REPORT\n\f");
    said = korvenda_pdf(dir / "office", "../missing/out.pdf", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("no PDF was written"), std::string::npos) << said;
    said = korvenda_pdf(dir / "office", "../out.pdf --last 2", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("LPT1 holds 0 reports"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().filename() != "KORVENDA.CFG") {  // the test directory's own settings
            EXPECT_EQ(e.path().filename(), "office");
        }
    }
}

// LPT1 planted as a symbolic link to a file of the user's (by another member of the office
// group, a second user id) is not read; an output that is a device, a pipe or a link is not
// replaced, and nothing is written through it.
TEST(Pdf, NeitherReadsNorReplacesThroughALinkOrADevice) {
    TempDir dir;
    test::init_dir(dir / "office");
    write_bytes(dir / "private", "ROOT ONLY\n\f");
    fs::create_symlink(dir / "private", dir / "office/LPT1");
    ASSERT_EQ(::lchown((dir / "office/LPT1").c_str(), 4242, 4242), 0);
    int status = -1;
    std::string said = korvenda_pdf(dir / "office", "../out.pdf", &status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(said.find("LPT1: it is a symbolic link"), std::string::npos) << said;
    EXPECT_FALSE(fs::exists(dir / "out.pdf"));

    fs::remove(dir / "office/LPT1");
    write_bytes(dir / "office/LPT1", "A REPORT\n\f");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0660), 0);
    fs::create_symlink(dir / "private", dir / "link.pdf");
    for (const char* out : {"../pipe", "../link.pdf", "/dev/null"}) {
        said = korvenda_pdf(dir / "office", out, &status);
        EXPECT_EQ(status, 1) << out;
        EXPECT_NE(said.find("cannot be replaced"), std::string::npos) << said;
    }
    EXPECT_TRUE(fs::is_fifo(dir / "pipe"));
    EXPECT_EQ(read_bytes(dir / "private"), "ROOT ONLY\n\f");
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
}

}  // namespace
}  // namespace krv
