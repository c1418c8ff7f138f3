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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/clock.h"
#include "runtime/terminal.h"

namespace krv {

class Session;
using ProgramFn = void (*)(Session&);

// How a program uses the installation's files, which decides who may run beside it: any number
// of looking and entering programs run side by side on several terminals; a program that needs
// the files alone runs only when no other program is inside them. A menu uses no file at all.
// A program that does not say needs the files alone: never wrong, only less shared.
enum class Use { nothing, looking, entering, alone };
inline constexpr Use DEFAULT_USE = Use::alone;

// Program ids, with or without ".EXE", to the functions that run them and how they use the files.
class Registry {
public:
    void add(std::string id, ProgramFn fn, Use use = DEFAULT_USE);
    void remove(std::string_view id);
    ProgramFn find(std::string_view id) const;          // nullptr when not registered
    Use use_of(std::string_view id) const;              // DEFAULT_USE when not registered
    static std::string canonical(std::string_view id);  // upper case, ".EXE" taken off
    std::vector<std::string> ids() const;               // every id registered, in order

private:
    struct Entry {
        ProgramFn fn;
        Use use;
    };
    std::map<std::string, Entry, std::less<>> programs_;
};

// Every program of the suite, registered by KRV_PROGRAM where it is defined.
Registry& suite_programs();

struct ProgramRegistration {
    ProgramRegistration(const char* id, ProgramFn fn, Use use = DEFAULT_USE) { suite_programs().add(id, fn, use); }
};
#define KRV_PROGRAM_CAT2(a, b) a##b
#define KRV_PROGRAM_CAT(a, b) KRV_PROGRAM_CAT2(a, b)
// KRV_PROGRAM("KRV03004", charges_entry, ::krv::Use::entering); without the third argument the
// program needs the files alone.
#define KRV_PROGRAM(id, ...) \
    static const ::krv::ProgramRegistration KRV_PROGRAM_CAT(krv_program_, __LINE__)(id, __VA_ARGS__)

class InstallationShare;

// The return code of a run whose first program could not start: another program had the files
// alone.
inline constexpr int RUN_REFUSED = 3;

class Session {
public:
    Session(std::filesystem::path dir, Terminal& term, Clock& clock, const Registry& programs = suite_programs());
    ~Session();

    Terminal& term;
    Clock& clock;

    const std::filesystem::path& dir() const { return dir_; }
    std::filesystem::path file(std::string_view name) const { return dir_ / std::string(name); }
    std::filesystem::path printer() const { return file("LPT1"); }

    // Asks for `id` to run when the current program returns. False when it is not registered.
    bool transfer(std::string_view id);
    // Ends the run after the current program returns, starting nothing.
    void end_run(int code) { next_.clear(), return_code = code; }

    std::string today() { return clock.date(); }        // YYMMDD
    std::string time_of_day() { return clock.time(); }  // HHMMSShh
    void pause(int seconds);                            // shows the pause to the terminal, then waits on the clock

    int return_code = 0;

    // The driver: runs `first`, then each program transferred to, until one returns without a
    // transfer. Returns the run's return code. An unknown first id returns 1.
    // Before each program the driver takes the share of the installation the program needs
    // (runtime/installation.h); a program that cannot have it does not start, and the program
    // that transferred to it starts again (the first program: the run ends with RUN_REFUSED).
    // Before the first program, a half-done append that a stopped run left is taken back
    // (runtime/append_group.h); when that fails, its file-error report ends the run.
    int run(std::string_view first);

    // For a program registered as sharing the files (entering or looking) whose change needs them
    // alone (the patient delete, the mass update's posting, system data maintenance): takes them
    // alone for that moment. Shows the waiting screen (the programs still inside, "ESC - GIVE UP")
    // while others are inside, as the driver does for a program that needs the files alone; false
    // when the operator gave up with Esc or another program has or waits for the files alone (the
    // screen said so), and the program then goes on with its own share. The program's open files
    // stay open, their reads let go of; its screen is put back afterwards. Never call it inside a
    // change: the programs it waits for may need to finish theirs.
    bool take_files_alone();
    // Back to the program's own share after its change; the driver does it too when the program ends.
    void share_files_again();

    // The terminal's name in the record of running programs ("pts/3", "headless").
    std::string terminal_name;

    const std::string& next() const { return next_; }

private:
    std::filesystem::path dir_;
    const Registry& programs_;
    std::string next_;
    std::string current_;  // the program running
    std::unique_ptr<InstallationShare> share_;
};

}  // namespace krv
