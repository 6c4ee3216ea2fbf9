// The console on Windows: UTF-8 output, streams that may be missing (a GUI-subsystem build started
// from Explorer has none), and Ctrl+C through a console control handler.
#include "platform/console.hpp"

#include <io.h>

#include <cstdio>
#include <cstdlib>

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {
namespace {

// Auto-reset: each Ctrl+C is taken by one waiter once.
HANDLE interrupt_event() {
    static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

BOOL WINAPI on_console_event(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            ::SetEvent(interrupt_event());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // Windows ends the process as soon as this returns (at the latest after 5 s for a
            // closed console window): give the exit sequence the time to stop the server and the
            // tunnel's child. The process normally ends from the main thread before this wakes.
            ::SetEvent(interrupt_event());
            ::Sleep(4000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void prepare_console() {
    // Every line we write is UTF-8 ("Kayıt Klasörü", file names); the console must read it so. The
    // code page belongs to the console, not to us: the shell that started us gets its own back.
    // Without a console these calls fail, which is fine.
    static const UINT original = ::GetConsoleOutputCP();
    if (original != 0 && original != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
        std::atexit([] { ::SetConsoleOutputCP(original); });
    }
}

bool console_stream_usable(ConsoleStream stream) {
    std::FILE* file = stream == ConsoleStream::output ? stdout : stderr;
    // The C runtime gives a stream without a handle a negative descriptor (-2 when the process was
    // started without one); writing to it would fail on every line.
    const int fd = _fileno(file);
    if (fd < 0) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // -2: a descriptor that exists in the C runtime but has no handle behind it.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE || handle == reinterpret_cast<HANDLE>(-2))
        return false;
    ::SetLastError(NO_ERROR);
    return ::GetFileType(handle) != FILE_TYPE_UNKNOWN || ::GetLastError() == NO_ERROR;
}

void catch_interrupts() {
    interrupt_event();
    ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
    const auto ms = timeout.count() < 0 ? 0 : timeout.count();
    return ::WaitForSingleObject(interrupt_event(), static_cast<DWORD>(ms)) == WAIT_OBJECT_0;
}

}  // namespace vyrel::platform
