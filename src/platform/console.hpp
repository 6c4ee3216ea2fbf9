#pragma once
// The console: whether its streams exist, UTF-8 output, and Ctrl+C.
#include <chrono>

namespace vyrel::platform {

enum class ConsoleStream { output, error };

// Sets the console up for UTF-8 output where the system needs telling (Windows).
void prepare_console();

// True when the stream is open and writable; false when the process has no such stream.
bool console_stream_usable(ConsoleStream stream);

// Routes Ctrl+C (and, on Linux, SIGTERM) to wait_for_interrupt instead of killing the process.
// Call before any other thread exists.
void catch_interrupts();

// Waits up to `timeout` for Ctrl+C; true when one arrived.
bool wait_for_interrupt(std::chrono::milliseconds timeout);

}  // namespace vyrel::platform
