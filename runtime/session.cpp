/*
 * Keeps the table of programs and drives a run from one program to the next. Programs do not call
 * each other: transfer() stores an id in next_, and run() picks it up after the current program
 * returns. Around each program run() takes the share of the files that its registered use calls
 * for, and take_files_alone() can raise that share for a while.
 */
#include "runtime/session.h"

#include <cctype>

#include "runtime/append_group.h"
#include "runtime/installation.h"
#include "runtime/record_file.h"
#include "runtime/screens.h"

namespace krv {

std::string Registry::canonical(std::string_view id) {
    std::string name;
    for (char c : id) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    constexpr std::string_view suffix = ".EXE";
    // The test comes after the upper-casing, so "krv03000.exe" becomes "KRV03000". An id that is
    // nothing but ".EXE" stays as it is, so the suffix alone never yields an empty name.
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    return name;
}

void Registry::add(std::string id, ProgramFn fn, Use use) { programs_[canonical(id)] = {fn, use}; }

std::vector<std::string> Registry::ids() const {
    std::vector<std::string> ids;
    for (const auto& entry : programs_) ids.push_back(entry.first);
    return ids;
}

void Registry::remove(std::string_view id) {
    auto it = programs_.find(canonical(id));
    if (it != programs_.end()) programs_.erase(it);
}

ProgramFn Registry::find(std::string_view id) const {
    auto it = programs_.find(canonical(id));
    return it == programs_.end() ? nullptr : it->second.fn;
}

Use Registry::use_of(std::string_view id) const {
    auto it = programs_.find(canonical(id));
    return it == programs_.end() ? DEFAULT_USE : it->second.use;
}

Registry& suite_programs() {
    // Built on the first call, so registrations made during static initialization in other source
    // files find it ready whatever their order.
    static Registry registry;
    return registry;
}

Session::Session(std::filesystem::path dir, Terminal& term, Clock& clock, const Registry& programs)
    : term(term), clock(clock), terminal_name(this_terminal()), dir_(std::move(dir)), programs_(programs) {}

// Defined here because the header only declares InstallationShare, and unique_ptr needs the whole
// type to delete it.
Session::~Session() = default;

bool Session::transfer(std::string_view id) {
    if (!programs_.find(id)) return false;
    next_ = Registry::canonical(id);
    return true;
}

void Session::pause(int seconds) {
    term.pausing(seconds);
    pause_seconds(clock, seconds);
}

bool Session::take_files_alone() {
    if (!share_) return true;  // a program run on its own, outside the driver
    let_go_of_reads();
    const Terminal::ScreenCopy screen = term.save_screen();
    const bool alone = take_files_alone_from_share(*this, *share_, current_);
    term.restore_screen(screen);
    return alone;
}

void Session::share_files_again() {
    if (share_) krv::share_files_again(*share_, current_, programs_.use_of(current_));
}

int Session::run(std::string_view first) {
    if (!programs_.find(first)) return 1;
    next_ = Registry::canonical(first);
    if (!share_) share_ = std::make_unique<InstallationShare>(dir_, terminal_name);
    std::string caller;  // the program that transferred to the next one
    // Before any program reads a file: an append of several files that a stopped run left
    // half done is taken back first.
    if (FileFailure failure = recover_appends(dir_); failure.failed()) {
        term.set_program(next_);
        end_run_on(*this, failure);
        share_.reset();
        return return_code;
    }
    while (!next_.empty()) {
        const std::string id = next_;
        // Cleared before the program runs, so that a return without a transfer leaves it empty and
        // ends the loop.
        next_.clear();
        term.set_program(id);
        if (!enter_installation(*this, *share_, id, programs_.use_of(id))) {
            if (caller.empty()) {
                return_code = RUN_REFUSED;
                break;
            }
            // If KRV03000 transfers to KRV03004 and that one is refused, KRV03000 starts again
            // from its beginning.
            next_ = caller;
            continue;
        }
        // Reset for each program, so a code left by an earlier one does not become the run's
        // result.
        return_code = 0;
        current_ = id;
        programs_.find(id)(*this);
        share_files_again();
        caller = id;
    }
    share_.reset();
    return return_code;
}

}  // namespace krv
