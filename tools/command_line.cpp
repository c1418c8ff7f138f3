// The command line (see command_line.h).
#include "tools/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <string_view>

#include "tools/commands.h"

namespace krv {

namespace {

// What each command takes: its operands (at least `least`, at most `most`, named for the
// messages) and the options that are its own.
struct Command {
    std::string_view name;
    std::size_t least, most;
    std::string_view operands;
    // Long names without dashes, spelt exactly as parse_command_line hands them to once(). An
    // option that is not listed for a command is refused with it.
    std::vector<std::string_view> options;
};

const std::vector<Command>& commands() {
    // Built on the first call and kept for the whole run, so the pointers command_named returns
    // into it stay valid.
    static const std::vector<Command> table = {
        {"", 0, 1, "PROGRAM", {"keys"}},
        {"init", 0, 1, "DIR", {"password", "group", "database"}},
        {"demo", 0, 1, "DIR", {"group", "database"}},
        {"dump", 1, 1, "FILE", {}},
        {"load", 1, 1, "FILE", {"wait"}},
        {"who", 0, 0, "", {}},
        {"backup", 1, 1, "FILE", {"with-lpt1", "wait"}},
        {"restore", 2, 2, "FILE DIR", {"database"}},
        {"print", 1, 1, "N", {}},
        {"pdf", 1, 1, "OUT.pdf", {"last"}},
        {"help", 0, 0, "", {}},
    };
    return table;
}

// Null for an unknown name. The empty name does match, the entry for starting a program, so a
// caller holding a word typed by the user has to rule out an empty one itself.
const Command* command_named(std::string_view name) {
    for (const Command& c : commands())
        if (c.name == name) return &c;
    return nullptr;
}

// Counting from 256 keeps these codes clear of the characters getopt_long also returns ('h', 'C',
// ':', '?') and of code 1.
enum Option { KEYS = 256, PASSWORD, GROUP, DATABASE, WITH_LPT1, WAIT, LAST, VERSION };

const option LONG_OPTIONS[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, VERSION},
    {"keys", required_argument, nullptr, KEYS},
    {"password", no_argument, nullptr, PASSWORD},
    {"group", required_argument, nullptr, GROUP},
    {"database", required_argument, nullptr, DATABASE},
    {"with-lpt1", no_argument, nullptr, WITH_LPT1},
    {"wait", required_argument, nullptr, WAIT},
    {"last", required_argument, nullptr, LAST},
    {nullptr, 0, nullptr, 0},
};

// Walks up to the all-null row that ends the table. A code with only a short form, such as 'C',
// gives an empty name, and refused_option then writes it with one dash.
std::string_view long_name(int code) {
    for (const option* o = LONG_OPTIONS; o->name; ++o)
        if (o->val == code) return o->name;
    return "";
}

std::string in_quotes(std::string_view text) { return "\"" + std::string(text) + "\""; }

// --wait SECONDS: 0 to 999999.
bool parse_seconds(const std::string& text, std::optional<std::chrono::seconds>& seconds) {
    // Six digits at most give the upper limit of 999999 and keep std::stol from ever throwing;
    // signs and blanks fail the digit test. "000010" is 10 seconds, but "0000010" is refused for
    // its length.
    if (text.empty() || text.size() > 6 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    seconds = std::chrono::seconds(std::stol(text));
    return true;
}

// The option that getopt_long refused, as it was typed.
std::string refused_option(int code, char* const* argv) {
    // getopt_long leaves the option's code in optopt when it knows one: KEYS becomes "--keys", an
    // unknown short 'x' becomes "-x". An unknown long option leaves 0 and is read from argv below.
    if (code != 0 && code != '?' && code != ':') {
        const std::string_view name = long_name(code);
        return name.empty() ? std::string("-") + static_cast<char>(code) : "--" + std::string(name);
    }
    // optind has already moved past the refused word, so the word is one back; "--colour=red" is
    // reported as "--colour".
    std::string typed = argv[optind - 1];
    return typed.substr(0, typed.find('='));
}

// Checks what the command was given: its operands and its options.
bool check_command(CommandLine& line, const std::vector<std::string_view>& given, std::string& error) {
    // Never null here: line.command is either empty or a word that command_named has already
    // found.
    const Command* command = command_named(line.command);
    const std::string name = line.command.empty() ? "a program" : line.command;
    // Only options that went through once() are in the list, so -C is accepted with every command.
    for (std::string_view option : given)
        if (std::find(command->options.begin(), command->options.end(), option) == command->options.end())
            return error = "--" + std::string(option) + " is no option of " + name, false;
    const std::size_t n = line.operands.size();
    // A program may be started without operands, so the minimum in the table would let this case
    // through.
    if (line.keys && n == 0) return error = "--keys SCRIPT needs the PROGRAM to run after it", false;
    if (n < command->least) return error = name + " needs " + std::string(command->operands), false;
    // The operand at index `most` is the first surplus one: "dump A B" complains about "B".
    if (n > command->most)
        return error = in_quotes(line.operands[command->most]) + " is one argument too many for " + name, false;
    // operands[0] exists, because the minimum of one for print was checked above.
    if (line.command == "print" && !parse_report_count(line.operands[0], line.count))
        return error = "print takes a number of reports from 1 to 999999, not " + in_quotes(line.operands[0]), false;
    if (line.command == "help") line.help = true;
    return true;
}

}  // namespace

bool parse_command_line(int argc, char* const* argv, CommandLine& line, std::string& error) {
    line = CommandLine{};
    std::vector<std::string> words;  // every argument that is no option, in order
    std::vector<std::string_view> given;
    // Zero rather than 1 makes getopt_long start over completely, so the function can be called
    // more than once in a process.
    optind = 0;  // a fresh scan
    opterr = 0;  // the messages are ours
    // "-" first: the arguments that are no options come back in their place (code 1), so that
    // options may stand anywhere whatever POSIXLY_CORRECT says; ":" first: a missing value is ':'.
    for (int code; (code = getopt_long(argc, argv, "-:C:h", LONG_OPTIONS, nullptr)) != -1;) {
        const std::string value = optarg ? optarg : "";
        // Refuses a repeated option and records a new one for check_command. The names are
        // literals, so the views in `given` stay valid after the loop.
        auto once = [&](std::string_view option) {
            if (std::find(given.begin(), given.end(), option) != given.end())
                return error = "--" + std::string(option) + " is given twice", false;
            given.push_back(option);
            return true;
        };
        switch (code) {
            case 1: words.push_back(value); break;
            case 'C':
                if (value.empty()) return error = "-C needs a directory", false;
                line.directories.push_back(value);
                break;
            case 'h': line.help = true; break;
            case VERSION: line.version = true; break;
            case KEYS:
                if (!once("keys")) return false;
                line.keys = value;
                break;
            case PASSWORD:
                if (!once("password")) return false;
                line.password = true;
                break;
            case GROUP:
                if (!once("group")) return false;
                if (value.empty()) return error = "--group needs the name of the office group", false;
                line.group = value;
                break;
            case DATABASE:
                if (!once("database")) return false;
                if (value.empty()) return error = "--database needs a connection URL (postgresql://...)", false;
                line.database = value;
                break;
            case WITH_LPT1:
                if (!once("with-lpt1")) return false;
                line.with_lpt1 = true;
                break;
            case WAIT:
                if (!once("wait")) return false;
                if (!parse_seconds(value, line.wait))
                    return error = "--wait takes a number of seconds from 0 to 999999, not " + in_quotes(value), false;
                break;
            case LAST:
                if (!once("last")) return false;
                if (!parse_report_count(value, line.last))
                    return error = "--last takes a number of reports from 1 to 999999, not " + in_quotes(value), false;
                break;
            case ':':
                // -C has no long name, and its message says which kind of value is expected.
                if (optopt == 'C') return error = "-C needs a directory", false;
                return error = refused_option(optopt, argv) + " needs a value", false;
            default: return error = "there is no option " + refused_option(optopt, argv), false;
        }
    }
    for (int i = optind; i < argc; ++i) words.push_back(argv[i]);  // after "--"
    // Without the test for an empty word, "" would match the program entry and be dropped; so it
    // stays an operand. A first word that is no command is the PROGRAM, and line.command stays
    // empty.
    if (!words.empty() && command_named(words.front()) && !words.front().empty()) {
        line.command = words.front();
        words.erase(words.begin());
    }
    line.operands = std::move(words);
    if (line.version && (!line.command.empty() || !line.operands.empty() || !given.empty()))
        return error = "--version takes no arguments", false;
    // Help and version skip the checks, so "dump --help" works without a FILE.
    if (line.help || line.version) return true;
    return check_command(line, given, error);
}

}  // namespace krv
