#pragma once
// The one command-line text Windows hands a new process, built so that the child's C runtime
// (CommandLineToArgvW's rules) takes it apart into exactly the given arguments.
#include <string>
#include <vector>

namespace vyrel::platform::windows {

// Each argument in UTF-16; quoted when it is empty or holds a blank, a tab or a quote; backslashes
// doubled only where they come before a quote.
std::wstring command_line_from_arguments(const std::vector<std::string>& arguments);

// The arguments this process was started with, in UTF-8 (the narrow argv is in the ANSI code page).
std::vector<std::string> process_arguments();

}  // namespace vyrel::platform::windows
