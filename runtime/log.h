#pragma once
// The system log, for the admin: fatal file errors, printer failures, backups and restores, and
// settings that are wrong. Each message goes to syslog(3) under the ident "korvenda" and names
// the installation (its directory) and the program or command: "/srv/office KRV03002: ...".
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace krv {

class Session;

enum class LogLevel { error, warning, info };

void log_event(const std::filesystem::path& dir, std::string_view program, LogLevel level, std::string_view message);
// The session's installation and its program now running.
void log_event(const Session& session, LogLevel level, std::string_view message);

// Where the messages go instead of syslog, for tests; an empty sink gives syslog back.
using LogSink = std::function<void(LogLevel level, const std::string& message)>;
void set_log_sink(LogSink sink);

}  // namespace krv
