#pragma once
// The command line of korvenda, parsed with getopt_long: options anywhere among the arguments
// (backup --with-lpt1 FILE, pdf OUT.pdf --last=1), each checked against the command it is given
// with. "--" ends the options.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace krv {

struct CommandLine {
    std::vector<std::string> directories;      // -C DIR, in the order given
    bool help = false;                         // -h, --help or the command help
    bool version = false;                      // --version
    std::optional<std::string> keys;           // --keys SCRIPT: the program runs headless
    bool password = false;                     // init --password
    std::optional<std::string> group;          // init, demo --group NAME
    std::optional<std::string> database;       // init, demo --database URL
    bool with_lpt1 = false;                    // backup --with-lpt1
    std::optional<std::chrono::seconds> wait;  // backup, load --wait SECONDS
    std::size_t last = 0;                      // pdf --last N (0: every report)
    std::size_t count = 0;                     // print N
    std::string command;                       // init, demo, dump, load, who, backup, restore,
                                               // print, pdf; empty to start a program
    std::vector<std::string> operands;         // the command's (the program's id, when empty)
};

// False with `error` set to what is wrong, in one line without the program's name.
bool parse_command_line(int argc, char* const* argv, CommandLine& line, std::string& error);

}  // namespace krv
