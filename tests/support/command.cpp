/*
 * Runs a shell command line with its input taken from a temporary file, collects the output
 * through a pipe until it ends, then takes the exit status and removes the file.
 */
#include "tests/support/command.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace krv::test {

CommandResult run_in(const std::filesystem::path& dir, const std::string& command_line, std::string_view input) {
    CommandResult result;
    std::string input_file = (std::filesystem::temp_directory_path() / "korvenda-input-XXXXXX").string();
    const int fd = ::mkstemp(input_file.data());
    if (fd < 0) return result;
    ::close(fd);
    // The temporary stream is flushed and closed at this statement's end, before the shell reads
    // the file.
    std::ofstream(input_file, std::ios::binary) << input;
    // The parentheses make both redirections cover the whole command line, even when it holds
    // several commands.
    const std::string line = "cd '" + dir.string() + "' && (" + command_line + ") < '" + input_file + "' 2>&1";
    if (FILE* pipe = ::popen(line.c_str(), "r")) {
        std::array<char, 4096> buffer;
        while (std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe))
            result.output.append(buffer.data(), n);
        const int raw = ::pclose(pipe);
        result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    std::filesystem::remove(input_file);
    return result;
}

std::string korvenda_command(const std::string& arguments) { return "'" KORVENDA_BINARY "' " + arguments; }

}  // namespace krv::test
