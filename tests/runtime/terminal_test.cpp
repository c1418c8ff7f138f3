/*
 * Checks the in-memory terminal and the key script parser that other tests rely on. The grid tests
 * write text and read back cells, lines or the whole screen. The snapshot test follows the order
 * of waits and pauses, including a wait that finds no key. The parser tests cover the accepted
 * spellings and the refusal of malformed scripts.
 */
#include "runtime/terminal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/fixture.h"

namespace krv {
namespace {

TEST(TerminalGrid, PutDecodesUtf8AndCutsAtColumn80) {
    VirtualTerminal term;
    // The three box characters take columns 78 to 80, so "ABC" has no room and is dropped.
    term.put(2, 78, "╔═╗ABC", HIGHLIGHT);
    EXPECT_EQ(term.cell(2, 78).ch, U'╔');
    EXPECT_EQ(term.cell(2, 80).ch, U'╗');
    EXPECT_EQ(term.cell(2, 80).attr, HIGHLIGHT);
    EXPECT_EQ(term.cell(3, 1).ch, U' ');  // nothing spills onto the next line
    EXPECT_EQ(term.line_text(2), std::string(77, ' ') + "╔═╗");

    // The literal is split because a hex escape would otherwise take in the "b" as another digit.
    // The final 0xC3 starts a two-byte character that never comes.
    term.put(4, 1,
             "a\xff"
             "b\xc3");  // malformed bytes show as "?"
    EXPECT_EQ(term.line_text(4).substr(0, 4), "a?b?");
    // U+00A0 comes just after the C1 range, so it must survive while U+009B and U+0085 turn into
    // spaces.
    term.put(6, 1,
             "a\x1b"
             "b\x7f"
             "c\u009b"
             "d\u0085"
             "e\u00a0"
             "f");  // control characters, C0 and C1, as spaces
    EXPECT_EQ(term.line_text(6).substr(0, 12), "a b c d e\u00a0f");
    term.put(0, 1, "outside");
    term.put(26, 1, "outside");
    // "a", "b" and "c" fall on columns -2, -1 and 0, so "d" lands in column 1.
    term.put(5, -2, "abcdef");  // cells left of column 1 are dropped
    EXPECT_EQ(term.line_text(5).substr(0, 3), "def");
}

TEST(TerminalGrid, ScreenTextIs25LinesOf80Characters) {
    VirtualTerminal term;
    term.put(25, 80, "Z");
    term.put(1, 1, "é");
    std::string screen = term.screen_text();
    int lines = 0;
    std::size_t start = 0;
    for (std::size_t end; (end = screen.find('\n', start)) != std::string::npos; start = end + 1, ++lines) {
        std::string line = screen.substr(start, end - start);
        std::size_t characters = 0;
        // Counts characters, not bytes: UTF-8 continuation bytes have the form 10xxxxxx and are
        // skipped, so "é" counts once.
        for (char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_EQ(characters, 80u) << "line " << lines + 1;
    }
    EXPECT_EQ(lines, 25);
    EXPECT_EQ(start, screen.size());
    EXPECT_EQ(screen[screen.size() - 2], 'Z');
    term.clear(Attr{false, false, false, Scheme::loading});
    EXPECT_EQ(term.cell(25, 80).ch, U' ');
    EXPECT_EQ(term.cell(25, 80).attr.scheme, Scheme::loading);
}

TEST(VirtualTerminal, SnapshotsAtEveryWaitAndPause) {
    VirtualTerminal term({Key::character(U'a')});
    term.set_program("KRV03000");
    term.put(23, 10, "PROMPT");
    term.move_cursor(23, 45);
    term.bell();
    EXPECT_EQ(term.read_key(), Key::character(U'a'));
    term.put(8, 26, "REQUESTED OPTION NOT AVAILABLE");
    term.pausing(3);
    // The single key is used up, yet the snapshot is taken before the exception, which gives the
    // third one below.
    EXPECT_THROW(term.read_key(), KeysRanOut);

    const auto& shots = term.snapshots();
    ASSERT_EQ(shots.size(), 3u);
    EXPECT_EQ(shots[0].heading(), "--- KRV03000 waiting at 23,45");
    EXPECT_EQ(shots[0].bells, 1);
    EXPECT_EQ(test::text_at(shots[0].screen, 23, 10, 6), "PROMPT");
    // A snapshot keeps the screen of its own moment; text written later must not appear in it.
    EXPECT_EQ(shots[0].screen.find("REQUESTED"), std::string::npos);
    EXPECT_EQ(shots[1].heading(), "--- KRV03000 pausing 3 s");
    EXPECT_NE(shots[1].screen.find("REQUESTED OPTION NOT AVAILABLE"), std::string::npos);
    EXPECT_EQ(shots[2].heading(), "--- KRV03000 waiting at 23,45");  // the wait whose keys ran out
    term.move_cursor(3, 7);
    EXPECT_THROW(term.read_key(), KeysRanOut);
    EXPECT_EQ(term.snapshots().back().heading(), "--- KRV03000 waiting at 03,07");
}

TEST(KeyScript, ParsesNamesAndCharacters) {
    std::vector<Key> keys;
    std::string error;
    // Names work in either case, line ends between keys are ignored, a blank is a key, and
    // {LBRACE} gives a literal brace.
    ASSERT_TRUE(parse_key_script("a{ENTER}\n{esc}{TAB}{STAB}{BKSP}{UP}{DOWN}{LEFT}{RIGHT}\r\n"
                                 "{HOME}{END}{DEL}{F1}{F10}é {LBRACE}",
                                 keys, error));
    const std::vector<Key> expected = {
        Key::character(U'a'),    Key::of(KeyKind::enter),    Key::of(KeyKind::esc),
        Key::of(KeyKind::tab),   Key::of(KeyKind::back_tab), Key::of(KeyKind::backspace),
        Key::of(KeyKind::up),    Key::of(KeyKind::down),     Key::of(KeyKind::left),
        Key::of(KeyKind::right), Key::of(KeyKind::home),     Key::of(KeyKind::end),
        Key::of(KeyKind::del),   Key::function(1),           Key::function(10),
        Key::character(U'é'),    Key::character(U' '),       Key::character(U'{'),
    };
    EXPECT_EQ(keys, expected);
}

TEST(KeyScript, RefusesUnknownNames) {
    // Function keys run from 1 to 10 without a leading zero; the last two cases have an unclosed
    // name and a brace inside a name.
    for (const char* bad : {"ab{ENTR}", "{F11}", "{F0}", "{F01}", "{ENTER", "{ESC{ENTER}"}) {
        std::vector<Key> keys;
        std::string error;
        EXPECT_FALSE(parse_key_script(bad, keys, error)) << bad;
        EXPECT_FALSE(error.empty()) << bad;
        // In the first case "a" and "b" are valid before the error, but no partial list may come
        // out.
        EXPECT_TRUE(keys.empty()) << bad;
    }
}

}  // namespace
}  // namespace krv
