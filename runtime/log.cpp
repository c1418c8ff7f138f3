// The system log (see log.h).
#include "runtime/log.h"

#include <syslog.h>

#include "runtime/session.h"

namespace krv {

namespace {

// The sink lives inside the function, so it exists from the first call, even one made while other
// statics are being initialised.
LogSink& sink() {
    static LogSink s;
    return s;
}

int priority_of(LogLevel level) {
    switch (level) {
        case LogLevel::error: return LOG_ERR;
        case LogLevel::warning: return LOG_WARNING;
        case LogLevel::info: return LOG_INFO;
    }
    return LOG_NOTICE;
}

}  // namespace

void log_event(const std::filesystem::path& dir, std::string_view program, LogLevel level, std::string_view message) {
    std::error_code ec;
    std::filesystem::path where = std::filesystem::absolute(dir, ec).lexically_normal();
    // A trailing slash leaves an empty filename: "/srv/office/" becomes "/srv/office", so both
    // spellings log alike, while "/" stays as it is.
    if (where.filename().empty() && where.has_parent_path()) where = where.parent_path();
    const std::string line = where.string() + " " + std::string(program) + ": " + std::string(message);
    if (sink()) {
        sink()(level, line);
        return;
    }
    // Runs once, at the first message that reaches syslog; the ident must outlive the call because
    // openlog may keep only the pointer.
    static const bool opened = (::openlog("korvenda", LOG_PID, LOG_USER), true);
    (void)opened;
    ::syslog(priority_of(level), "%s", line.c_str());
}

void log_event(const Session& session, LogLevel level, std::string_view message) {
    const std::string& program = session.term.program();
    // Between programs the name is empty, so the line carries "korvenda" instead.
    log_event(session.dir(), program.empty() ? "korvenda" : program, level, message);
}

void set_log_sink(LogSink s) { sink() = std::move(s); }

}  // namespace krv
