#include "app/log.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/console.hpp"

namespace vyrel {
namespace {

// False once the console guard found no usable standard output: lines are then dropped.
std::atomic<bool> g_stdout_usable{true};

void write_line(std::string_view line) {
    if (!g_stdout_usable.load(std::memory_order_relaxed)) return;
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    // One fwrite per line keeps lines from different threads whole.
    std::fwrite(buffer.data(), 1, buffer.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

void log_line(std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + text.size() + 3);
    line.append("[").append(tag).append("] ").append(text);
    write_line(line);
}

void print_line(std::string_view text) { write_line(text); }

void install_console_guard() {
    platform::prepare_console();
    g_stdout_usable = platform::console_stream_usable(platform::ConsoleStream::output);
    // Standard error is only written by the command-line parser; it checks the same way.
}

}  // namespace vyrel
