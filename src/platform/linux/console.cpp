#include "platform/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <ctime>

namespace vyrel::platform {
namespace {

sigset_t interrupt_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

// Descriptors 0-2 that the process was started without. They are found before anything is opened and
// then held by /dev/null, so that no file or socket opened later can become "standard output".
bool g_missing[3] = {false, false, false};

}  // namespace

void prepare_console() {
    // A closed pipe on the other end of stdout must not kill us mid-line.
    std::signal(SIGPIPE, SIG_IGN);
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1) continue;
        g_missing[fd] = true;
        const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (null_fd >= 0 && null_fd != fd) {
            ::dup2(null_fd, fd);
            ::close(null_fd);
        }
    }
}

bool console_stream_usable(ConsoleStream stream) {
    const int fd = stream == ConsoleStream::output ? STDOUT_FILENO : STDERR_FILENO;
    if (g_missing[fd]) return false;
    const int flags = fcntl(fd, F_GETFL);
    if (flags == -1) return false;
    return (flags & O_ACCMODE) != O_RDONLY;
}

void catch_interrupts() {
    // Blocked here, before other threads start, so every thread inherits the mask and
    // the signals wait for sigtimedwait on the main thread.
    sigset_t set = interrupt_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool wait_for_interrupt(std::chrono::milliseconds timeout) {
    sigset_t set = interrupt_signals();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds.count());
    ts.tv_nsec = static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count());
    for (;;) {
        const int sig = sigtimedwait(&set, nullptr, &ts);
        if (sig > 0) return true;
        if (errno == EINTR) continue;
        return false;
    }
}

}  // namespace vyrel::platform
