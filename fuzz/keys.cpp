// Key scripts against every program on a small installation, headless: the first byte of the
// input picks the program and the installation (the demo's, or a new empty one), the rest is a
// key script. The run ends when its keys run out (at most
// MAX_KEYS of them); a program that never asks for a key again is a hang, which the fuzzer's
// time limit reports. Whatever the keys, a run never crashes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "runtime/clock.h"
#include "runtime/session.h"
#include "runtime/terminal.h"

namespace {

using namespace krv;

constexpr std::size_t MAX_KEYS = 300;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static fuzz::Installation demo(true), empty(false);
    static const std::vector<std::string> programs = suite_programs().ids();
    if (size == 0) return 0;
    const std::string& program = programs[data[0] % programs.size()];
    fuzz::Installation& installation = (data[0] / programs.size()) % 2 == 0 ? demo : empty;
    std::vector<Key> keys;
    std::string error;
    if (!parse_key_script(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1), keys, error)) return 0;
    if (keys.size() > MAX_KEYS) keys.resize(MAX_KEYS);

    installation.restore();
    VirtualTerminal term(keys);
    term.keep_snapshots = false;
    TestClock clock;
    Session session(installation.dir(), term, clock);
    try {
        session.run(program);
    } catch (const KeysRanOut&) {
    }
    return 0;
}
