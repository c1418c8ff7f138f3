#include "runtime/session.h"

#include <cctype>

namespace krv {

std::string Registry::canonical(std::string_view id) {
    std::string name;
    for (char c : id) name += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    constexpr std::string_view suffix = ".EXE";
    if (name.size() > suffix.size() && name.ends_with(suffix)) name.resize(name.size() - suffix.size());
    return name;
}

std::vector<std::string> Registry::ids() const {
    std::vector<std::string> ids;
    for (const auto& entry : programs_) ids.push_back(entry.first);
    return ids;
}

void Registry::add(std::string id, ProgramFn fn) { programs_[canonical(id)] = fn; }

void Registry::remove(std::string_view id) {
    auto it = programs_.find(canonical(id));
    if (it != programs_.end()) programs_.erase(it);
}

ProgramFn Registry::find(std::string_view id) const {
    auto it = programs_.find(canonical(id));
    return it == programs_.end() ? nullptr : it->second;
}

Registry& suite_programs() {
    static Registry registry;
    return registry;
}

Session::Session(std::filesystem::path dir, Terminal& term, Clock& clock, const Registry& programs)
    : term(term), clock(clock), dir_(std::move(dir)), programs_(programs) {}

bool Session::transfer(std::string_view id) {
    if (!programs_.find(id)) return false;
    next_ = Registry::canonical(id);
    return true;
}

void Session::pause(int seconds) {
    term.pausing(seconds);
    pause_seconds(clock, seconds);
}

int Session::run(std::string_view first) {
    if (!programs_.find(first)) return 1;
    next_ = Registry::canonical(first);
    while (!next_.empty()) {
        ProgramFn program = programs_.find(next_);
        term.set_program(next_);
        next_.clear();
        return_code = 0;
        program(*this);
    }
    return return_code;
}

}  // namespace krv
