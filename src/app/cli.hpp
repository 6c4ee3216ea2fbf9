#pragma once
// The command line: --port, --save-dir, --headless, --no-tray and -h/--help.
//
// Parsing follows the conventions people know from argparse-style tools: any unambiguous prefix of a
// long option is accepted ("--sa" for --save-dir), a value follows as the next word or after "=",
// the help text goes to standard output with status 0, and an error prints the usage line and
// "{program}: error: {message}" to standard error with status 2. Arguments are UTF-8 text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/config.hpp"

namespace vyrel {

inline constexpr std::string_view CLI_DESCRIPTION = "Vyrel - iPhone to Windows Seamless File Transfer";

struct CommandLineOptions {
    int port = 0;          // 0: not given; otherwise 1-65535
    std::string save_dir;  // empty: not given (an empty value is ignored too)
    bool headless = false;
    bool no_tray = false;
};

struct CommandLineOutcome {
    std::optional<CommandLineOptions> options;  // set when the program goes on
    int exit_code = 0;                          // when options is empty: 0 for help, 2 for an error
    std::string standard_output;                // help text
    std::string standard_error;                 // usage + error message
};

// `arguments` are the words after the program name; `default_port` is shown in the help of --port.
CommandLineOutcome parse_command_line(const std::vector<std::string>& arguments, int default_port,
                                      std::string_view program_name = "vyrel");

// The usage line and the full help text, each ending with a line break.
std::string command_line_usage(std::string_view program_name = "vyrel");
std::string command_line_help(int default_port, std::string_view program_name = "vyrel");

// Puts the outcome's texts on standard output and standard error (when those exist).
void write_command_line_messages(const CommandLineOutcome& outcome);

// --port changes the port for this run only; a non-empty --save-dir goes through the setter, which
// creates the folder and saves the file (writing the run's port with it).
void apply_command_line(const CommandLineOptions& options, Config& config);

}  // namespace vyrel
