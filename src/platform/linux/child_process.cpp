#include "platform/child_process.hpp"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <mutex>
#include <system_error>

#include "platform/process_lines.hpp"

namespace vyrel::platform {

struct ChildProcess::Impl {
    pid_t pid = -1;
    int output_fd = -1;
    std::string buffer;
    bool output_ended = false;

    // Guards collecting the child against signalling it: once collected, its process id (and the
    // group id it gave its name to) may belong to someone else.
    std::mutex mutex;
    bool collected = false;
    int exit_code = -1;

    bool signal_locked(int signal_number) {
        if (collected) return true;
        if (::kill(-pid, signal_number) == 0) return true;
        // No group (it could not be made): the child alone.
        return ::kill(pid, signal_number) == 0;
    }

    void collect_locked(bool blocking) {
        if (collected) return;
        int status = 0;
        pid_t result;
        do {
            result = ::waitpid(pid, &status, blocking ? 0 : WNOHANG);
        } while (result < 0 && errno == EINTR);
        if (result == 0) return;
        collected = true;
        if (result < 0) return;  // collected elsewhere; the code is lost
        if (WIFEXITED(status)) exit_code = WEXITSTATUS(status);
        if (WIFSIGNALED(status)) exit_code = 128 + WTERMSIG(status);
    }
};

namespace {

void close_quietly(int fd) {
    if (fd >= 0) ::close(fd);
}

std::shared_ptr<ChildProcess> failed(int error, std::error_code& ec) {
    ec.assign(error, std::generic_category());
    return nullptr;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void exec_child(char* const* argv, int output_fd, int error_fd, pid_t parent, int max_fd) {
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) ::_exit(127);  // the parent is already gone

    if (::dup2(output_fd, STDOUT_FILENO) < 0 || ::dup2(output_fd, STDERR_FILENO) < 0) {
        const int error = errno;
        (void)!::write(error_fd, &error, sizeof error);
        ::_exit(127);
    }
    // Nothing of ours (listening sockets, files) may leak into the child. The error pipe is
    // close-on-exec already and stays usable until exec.
    if (::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = 3; fd < max_fd; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }

    // Handlers are reset by exec, but ignored signals and the blocked set would be inherited.
    struct sigaction default_action {};
    default_action.sa_handler = SIG_DFL;
    ::sigemptyset(&default_action.sa_mask);
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (signal_number == SIGKILL || signal_number == SIGSTOP) continue;
        ::sigaction(signal_number, &default_action, nullptr);
    }
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);

    ::execv(argv[0], argv);
    const int error = errno;
    (void)!::write(error_fd, &error, sizeof error);
    ::_exit(127);
}

}  // namespace

std::shared_ptr<ChildProcess> ChildProcess::spawn(const std::vector<std::string>& arguments,
                                                  std::error_code& ec) {
    if (arguments.empty()) return failed(EINVAL, ec);
    std::vector<std::string> storage = arguments;
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& argument : storage) argv.push_back(argument.data());
    argv.push_back(nullptr);

    rlimit limit{};
    int max_fd = 65536;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < static_cast<rlim_t>(max_fd)) {
        max_fd = static_cast<int>(limit.rlim_cur);
    }

    int output_pipe[2];
    if (::pipe2(output_pipe, O_CLOEXEC) != 0) return failed(errno, ec);
    // Reports a failed exec: it closes by itself when exec succeeds.
    int error_pipe[2];
    if (::pipe2(error_pipe, O_CLOEXEC) != 0) {
        const int error = errno;
        close_quietly(output_pipe[0]);
        close_quietly(output_pipe[1]);
        return failed(error, ec);
    }

    // No handler of ours may run in the child before it resets them.
    sigset_t all;
    sigset_t previous;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) exec_child(argv.data(), output_pipe[1], error_pipe[1], parent, max_fd);
    const int fork_error = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);

    close_quietly(output_pipe[1]);
    close_quietly(error_pipe[1]);
    if (pid < 0) {
        close_quietly(output_pipe[0]);
        close_quietly(error_pipe[0]);
        return failed(fork_error, ec);
    }
    ::setpgid(pid, pid);  // also here, so the group exists before anyone signals it

    int exec_error = 0;
    ssize_t got;
    do {
        got = ::read(error_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
    close_quietly(error_pipe[0]);

    auto impl = std::make_unique<Impl>();
    impl->pid = pid;
    impl->output_fd = output_pipe[0];
    if (got == static_cast<ssize_t>(sizeof exec_error)) {
        {
            std::lock_guard lock(impl->mutex);
            impl->collect_locked(true);
        }
        close_quietly(impl->output_fd);
        return failed(exec_error, ec);
    }
    ec.clear();
    return std::shared_ptr<ChildProcess>(new ChildProcess(std::move(impl)));
}

ChildProcess::ChildProcess(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

ChildProcess::~ChildProcess() {
    {
        std::lock_guard lock(impl_->mutex);
        if (!impl_->collected) {
            impl_->signal_locked(SIGKILL);
            impl_->collect_locked(true);
        }
    }
    close_quietly(impl_->output_fd);
}

std::optional<std::string> ChildProcess::read_line(std::error_code& ec) {
    ec.clear();
    auto& buffer = impl_->buffer;
    for (;;) {
        if (auto line = take_line(buffer, MAX_LINE_BYTES, impl_->output_ended)) return line;
        if (impl_->output_ended) return std::nullopt;
        char chunk[4096];
        ssize_t got;
        do {
            got = ::read(impl_->output_fd, chunk, sizeof chunk);
        } while (got < 0 && errno == EINTR);
        if (got < 0) {
            ec.assign(errno, std::generic_category());
            return std::nullopt;
        }
        if (got == 0) {
            impl_->output_ended = true;
        } else {
            buffer.append(chunk, static_cast<std::size_t>(got));
        }
    }
}

bool ChildProcess::terminate() noexcept {
    std::lock_guard lock(impl_->mutex);
    return impl_->signal_locked(SIGTERM);
}

bool ChildProcess::kill() noexcept {
    std::lock_guard lock(impl_->mutex);
    return impl_->signal_locked(SIGKILL);
}

int ChildProcess::wait_for_exit() {
    // Wait without collecting, so that no lock is held while waiting and signals stay safe.
    siginfo_t info{};
    int result;
    do {
        result = ::waitid(P_PID, static_cast<id_t>(impl_->pid), &info, WEXITED | WNOWAIT);
    } while (result < 0 && errno == EINTR);
    std::lock_guard lock(impl_->mutex);
    impl_->collect_locked(result == 0);
    return impl_->exit_code;
}

int ChildProcess::pid() const noexcept { return impl_->pid; }

}  // namespace vyrel::platform
