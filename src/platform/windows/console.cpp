// The console on Windows: the parent's console joined, UTF-8 output, streams that may be missing (the
// GUI-subsystem program started from Explorer has none), and Ctrl+C through a console control handler.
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

bool stream_has_handle(std::FILE* file) {
    // The C runtime gives a stream without a handle a negative descriptor (-2 when the process was
    // started without one).
    const int fd = _fileno(file);
    if (fd < 0) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    // -2: a descriptor that exists in the C runtime but has no handle behind it.
    return handle != nullptr && handle != INVALID_HANDLE_VALUE && handle != reinterpret_cast<HANDLE>(-2);
}

// The desktop program is a GUI-subsystem executable: Windows gives it no console. Started from one
// (`vyrel.exe --headless` typed in a console), it joins that console, so that the banner, the log
// lines and Ctrl+C work there; streams the starter redirected to a file or pipe stay where they go.
// Double-clicked, there is no parent console and the streams stay missing (their lines are dropped).
void attach_parent_console() {
    if (::GetConsoleWindow() != nullptr) return;  // a console program, or a console already joined
    if (!::AttachConsole(ATTACH_PARENT_PROCESS)) return;
    if (!stream_has_handle(stdout)) std::freopen("CONOUT$", "w", stdout);
    if (!stream_has_handle(stderr)) std::freopen("CONOUT$", "w", stderr);
}

}  // namespace

void prepare_console() {
    attach_parent_console();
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
    // Writing to a stream without a handle would fail on every line.
    if (!stream_has_handle(file)) return false;
    const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(file)));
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
