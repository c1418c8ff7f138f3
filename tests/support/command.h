#pragma once
// The korvenda executable run from a test, as an office runs it from a shell.
#include <filesystem>
#include <string>
#include <string_view>

namespace krv::test {

struct CommandResult {
    int status = -1;     // the exit status; -1 when the command did not exit
    std::string output;  // standard output and standard error together
};

// A shell command line run in dir with `input` on its standard input.
CommandResult run_in(const std::filesystem::path& dir, const std::string& command_line, std::string_view input = {});

// The command line that runs korvenda with arguments (shell words).
std::string korvenda_command(const std::string& arguments);

}  // namespace krv::test
