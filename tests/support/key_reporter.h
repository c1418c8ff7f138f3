#pragma once
// A tiny program for the pseudo-terminal tests of the ncurses back-end: it opens the terminal,
// draws, and reports every key it reads (one line each) until "q".
#include <unistd.h>

#include <memory>
#include <string>

#include "runtime/terminal.h"

namespace krv::test {

inline void report(int fd, const std::string& line) {
    std::string text = line + "\n";
    if (::write(fd, text.data(), text.size()) < 0) ::_exit(3);
}

inline std::string describe(const Key& key) {
    switch (key.kind) {
        case KeyKind::character: return "char " + std::to_string(static_cast<unsigned>(key.ch));
        case KeyKind::function: return "f" + std::to_string(key.fn);
        case KeyKind::enter: return "enter";
        case KeyKind::esc: return "esc";
        case KeyKind::backspace: return "backspace";
        case KeyKind::tab: return "tab";
        case KeyKind::back_tab: return "back_tab";
        case KeyKind::up: return "up";
        case KeyKind::down: return "down";
        case KeyKind::left: return "left";
        case KeyKind::right: return "right";
        case KeyKind::home: return "home";
        case KeyKind::end: return "end";
        case KeyKind::del: return "del";
    }
    return "?";
}

// The tiny program: opens the terminal, draws, and reports every key until "q".
inline int key_reporter(int out) {
    std::string error;
    std::unique_ptr<Terminal> term = open_ncurses_terminal(error);
    if (!term) {
        report(out, "ERROR " + error);
        return 2;
    }
    term->put(1, 1, "READY ╔═╗", HIGHLIGHT);
    term->put(25, 80, "Z");
    term->refresh();
    report(out, "READY");
    for (;;) {
        Key key = term->read_key();
        report(out, describe(key));
        if (key == Key::character(U'q')) break;
    }
    term.reset();
    report(out, "CLOSED");
    return 0;
}

}  // namespace krv::test
