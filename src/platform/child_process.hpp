#pragma once
// Child processes started without a shell, whose standard output and standard error come back
// through one pipe, read line by line.
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace vyrel::platform {

class ChildProcess {
  public:
    // Starts arguments[0] with exactly these arguments; no shell, no search of the PATH. Standard
    // output and standard error go to one pipe; standard input is inherited. The child never
    // outlives this program. Linux: it gets a process group of its own (terminate and kill reach
    // what it starts, too) and is killed when the thread that started it ends (PR_SET_PDEATHSIG),
    // so keep that thread alive while the child runs. Windows: created with CREATE_NO_WINDOW, in a
    // job object that is closed with the program.
    // Null, with `ec` set, when the program cannot be started (std::errc::no_such_file_or_directory
    // for a missing program, std::errc::invalid_argument for no arguments at all).
    static std::shared_ptr<ChildProcess> spawn(const std::vector<std::string>& arguments,
                                               std::error_code& ec);

    // Kills the child if it has not been waited for, then collects it.
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output, without its line end ("\n" or "\r\n"); bytes as the child wrote
    // them. A line longer than MAX_LINE_BYTES comes back in pieces of that size. std::nullopt once
    // the output has ended (the child and all it started have closed it), with `ec` cleared;
    // std::nullopt with `ec` set when the read fails. Call from one thread at a time.
    std::optional<std::string> read_line(std::error_code& ec);

    // Asks the child to end (Linux: SIGTERM), or ends it at once (SIGKILL). Neither waits. False
    // when the request could not be delivered; true when the child was already collected.
    // Safe to call from any thread, also while another thread reads or waits.
    bool terminate() noexcept;
    bool kill() noexcept;

    // Waits until the child has exited, collects it and returns its exit code (128 + the signal's
    // number when a signal ended it). Later calls return the same code at once.
    int wait_for_exit();

    int pid() const noexcept;

    static constexpr std::size_t MAX_LINE_BYTES = 64 * 1024;

  private:
    struct Impl;
    explicit ChildProcess(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace vyrel::platform
