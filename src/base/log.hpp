#pragma once
// Console output: every line of the program goes through here, UTF-8, flushed per line.
#include <string_view>

namespace vyrel {

// "[tag] text" on standard output.
void log_line(std::string_view tag, std::string_view text);

// An untagged line (the start banner).
void print_line(std::string_view text);

// Text written as it is (help and usage texts of the command line).
void write_standard_output(std::string_view text);
void write_standard_error(std::string_view text);

// Replaces missing console streams with a sink that discards everything. Call first in main.
void install_console_guard();

}  // namespace vyrel
