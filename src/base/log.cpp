#include "base/log.hpp"

#include <atomic>
#include <cstdio>
#include <string>

#include "platform/console.hpp"

namespace vyrel {
namespace {

// False once the console guard found no usable standard output: lines are then dropped.
std::atomic<bool> g_stdout_usable{true};
std::atomic<bool> g_stderr_usable{true};

void write_text(std::FILE* stream, const std::atomic<bool>& usable, std::string_view text) {
    if (!usable.load(std::memory_order_relaxed)) return;
    std::fwrite(text.data(), 1, text.size(), stream);
    std::fflush(stream);
}

void write_line(std::string_view line) {
    std::string buffer;
    buffer.reserve(line.size() + 1);
    buffer.append(line);
    buffer.push_back('\n');
    // One fwrite per line keeps lines from different threads whole.
    write_text(stdout, g_stdout_usable, buffer);
}

}  // namespace

void log_line(std::string_view tag, std::string_view text) {
    std::string line;
    line.reserve(tag.size() + text.size() + 3);
    line.append("[").append(tag).append("] ").append(text);
    write_line(line);
}

void print_line(std::string_view text) { write_line(text); }

void write_standard_output(std::string_view text) { write_text(stdout, g_stdout_usable, text); }

void write_standard_error(std::string_view text) { write_text(stderr, g_stderr_usable, text); }

void install_console_guard() {
    platform::prepare_console();
    g_stdout_usable = platform::console_stream_usable(platform::ConsoleStream::output);
    g_stderr_usable = platform::console_stream_usable(platform::ConsoleStream::error);
}

}  // namespace vyrel
