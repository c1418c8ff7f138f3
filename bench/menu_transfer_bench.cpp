// Times transfers between the menus on the virtual terminal: the accounts receivable menu
// leaves for the main menu, which starts the utility menu, which goes back to the main menu,
// which starts the accounts receivable menu again. Each transfer includes drawing the next
// menu and accepting its selection.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "runtime/clock.h"
#include "runtime/session.h"
#include "runtime/terminal.h"

int main(int argc, char** argv) {
    using namespace krv;
    const int transfers = argc > 1 ? std::atoi(argv[1]) : 10000;
    std::string script;
    const char* round[] = {"99{ENTER}", "12{ENTER}", "99{ENTER}", "11{ENTER}"};
    for (int i = 0; i < transfers; ++i) script += round[i % 4];
    std::vector<Key> keys;
    std::string error;
    if (!parse_key_script(script, keys, error)) return 1;

    VirtualTerminal term(std::move(keys));
    term.keep_snapshots = false;
    TestClock clock;
    auto dir = std::filesystem::temp_directory_path();
    Session session(dir, term, clock);
    auto start = std::chrono::steady_clock::now();
    try {
        session.run("KRV03000");
    } catch (const KeysRanOut&) {
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d menu transfers in %.3f s: %.1f us per transfer (screen draw included)\n", transfers, seconds,
                seconds * 1e6 / transfers);
    return 0;
}
