#pragma once
// A run of the suite: the data directory, the terminal, the clock, the registered programs and
// the program to start next.
//
// A program is a function that takes the Session. It ends by transfer("KRV03000") followed by
// a return; transfer() returns false when the id is not registered, and the program then goes
// on as its caller expects (the menus show "REQUESTED OPTION NOT AVAILABLE"). A program that
// returns without a transfer ends the whole run with session.return_code.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "runtime/terminal.h"

namespace krv {

class Session;
using ProgramFn = void (*)(Session&);

// Program ids, with or without ".EXE", to the functions that run them.
class Registry {
public:
    void add(std::string id, ProgramFn fn);
    void remove(std::string_view id);
    ProgramFn find(std::string_view id) const;  // nullptr when not registered
    static std::string canonical(std::string_view id);  // upper case, ".EXE" taken off
    std::vector<std::string> ids() const;  // every id registered, in order

private:
    std::map<std::string, ProgramFn, std::less<>> programs_;
};

// Every program of the suite, registered by KRV_PROGRAM where it is defined.
Registry& suite_programs();

struct ProgramRegistration {
    ProgramRegistration(const char* id, ProgramFn fn) { suite_programs().add(id, fn); }
};
#define KRV_PROGRAM_CAT2(a, b) a##b
#define KRV_PROGRAM_CAT(a, b) KRV_PROGRAM_CAT2(a, b)
#define KRV_PROGRAM(id, fn) \
    static const ::krv::ProgramRegistration KRV_PROGRAM_CAT(krv_program_, __LINE__)(id, fn)

class Session {
public:
    Session(std::filesystem::path dir, Terminal& term, Clock& clock,
            const Registry& programs = suite_programs());

    Terminal& term;
    Clock& clock;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path file(std::string_view name) const { return dir_ / std::string(name); }
    std::filesystem::path printer() const { return file("LPT1"); }

    // Asks for `id` to run when the current program returns. False when it is not registered.
    bool transfer(std::string_view id);
    // Ends the run after the current program returns, starting nothing.
    void end_run(int code) { next_.clear(), return_code = code; }

    std::string today() { return clock.date(); }  // YYMMDD
    std::string time_of_day() { return clock.time(); }  // HHMMSShh
    void pause(int seconds);  // shows the pause to the terminal, then waits on the clock

    int return_code = 0;

    // The driver: runs `first`, then each program transferred to, until one returns without a
    // transfer. Returns the run's return code. An unknown first id returns 1.
    int run(std::string_view first);

    const std::string& next() const { return next_; }

private:
    std::filesystem::path dir_;
    const Registry& programs_;
    std::string next_;
};

}  // namespace krv
