#include "platform/instance.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

namespace vyrel::platform {
namespace {

// How long the holder waits for a later start's request once it has sent the note, and how long the
// later start waits for the holder to take its request.
constexpr std::chrono::milliseconds REQUEST_WAIT{2000};
constexpr std::string_view SHOW_REQUEST = "show";
constexpr int LISTEN_BACKLOG = 16;

std::error_code last_error() { return {errno, std::generic_category()}; }

class Descriptor {
  public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor& operator=(Descriptor&& other) noexcept {
        if (this != &other) {
            if (fd_ >= 0) ::close(fd_);
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

  private:
    int fd_;
};

// The abstract address of `name` for this user: a leading NUL, then the text, not NUL-terminated.
// Another user's program from the same folder has an address of its own.
struct AbstractAddress {
    sockaddr_un address{};
    socklen_t length = 0;

    explicit AbstractAddress(const std::string& name) {
        const std::string text = name + "." + std::to_string(::geteuid());
        address.sun_family = AF_UNIX;
        const std::size_t size = std::min(text.size(), sizeof address.sun_path - 1);
        std::memcpy(address.sun_path + 1, text.data(), size);
        length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + size);
    }
    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&address); }
};

bool peer_is_this_user(int fd) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 && peer.uid == ::geteuid();
}

enum class Wait { ready, timed_out, stopped, failed };

// Waits until `fd` has something to read (or has ended), at most until `deadline`; a write to
// `stop` (an eventfd, or -1 for none) ends the wait early.
Wait wait_readable(int fd, std::chrono::steady_clock::time_point deadline, int stop = -1) {
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Wait::timed_out;
        // In steps of at most a minute, so that a far deadline fits poll's int.
        const int step = static_cast<int>(std::min<std::chrono::milliseconds::rep>(left.count(), 60'000));
        pollfd watched[2] = {{fd, POLLIN, 0}, {stop, POLLIN, 0}};
        const int result = ::poll(watched, stop >= 0 ? 2 : 1, step);
        if (result == 0 || (result < 0 && errno == EINTR)) continue;
        if (result < 0) return Wait::failed;
        if (stop >= 0 && watched[1].revents != 0) return Wait::stopped;
        if (watched[0].revents != 0) return Wait::ready;
    }
}

bool send_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads up to the first line end (not kept) within `deadline`. Empty with `ec` set otherwise:
// std::errc::no_such_process when the other side closed first, timed_out, operation_canceled when
// `stop` was written to (or the wait failed), message_size past `limit`, or the read's error.
std::string read_line(int fd, std::chrono::steady_clock::time_point deadline, std::size_t limit, int stop,
                      std::error_code& ec) {
    std::string line;
    for (;;) {
        const Wait waited = wait_readable(fd, deadline, stop);
        if (waited != Wait::ready) {
            ec = waited == Wait::timed_out ? std::make_error_code(std::errc::timed_out)
                                           : std::make_error_code(std::errc::operation_canceled);
            return {};
        }
        char buffer[512];
        const ssize_t got = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (got == 0 || (got < 0 && errno == ECONNRESET)) {
            ec = std::make_error_code(std::errc::no_such_process);
            return {};
        }
        if (got < 0) {
            ec = last_error();
            return {};
        }
        line.append(buffer, static_cast<std::size_t>(got));
        if (const auto end = line.find('\n'); end != std::string::npos) {
            line.resize(end);
            ec.clear();
            return line;
        }
        if (line.size() > limit) {
            ec = std::make_error_code(std::errc::message_size);
            return {};
        }
    }
}

}  // namespace

std::string instance_name(const std::filesystem::path& app_dir) {
    return instance_name_from_key(app_dir.lexically_normal().native());
}

void signal_event(const Descriptor& event) {
    const std::uint64_t one = 1;
    // An eventfd write fails only when its counter is full, which a few writes cannot make it.
    if (::write(event.get(), &one, sizeof one) < 0) return;
}

struct InstanceClaim::Impl {
    Descriptor listener;
    // Written by withdraw: an answer under way ends, and connections are closed unanswered.
    Descriptor leave{::eventfd(0, EFD_CLOEXEC)};
    // Written by the destructor: the responder ends.
    Descriptor stop{::eventfd(0, EFD_CLOEXEC)};
    std::string note;
    std::function<void()> on_show;
    std::thread responder;
    std::mutex answering;  // held while a connection is answered
    std::atomic<bool> withdrawn{false};

    void respond() {
        for (;;) {
            const Wait waited =
                wait_readable(listener.get(), std::chrono::steady_clock::time_point::max(), stop.get());
            if (waited == Wait::stopped || waited == Wait::failed) return;
            const Descriptor connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!connection.valid()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));  // out of descriptors, say
                continue;
            }
            const std::lock_guard lock(answering);
            // Unanswered, the start sees the holder leave and waits for the name to be free.
            if (!withdrawn && peer_is_this_user(connection.get())) answer(connection.get());
        }
    }

    // The note, then the start's request; closing the connection tells the start it was taken.
    void answer(int fd) const {
        if (!send_all(fd, note + "\n")) return;
        std::error_code ec;
        const std::string request = read_line(fd, std::chrono::steady_clock::now() + REQUEST_WAIT,
                                              SHOW_REQUEST.size(), leave.get(), ec);
        if (!ec && request == SHOW_REQUEST && on_show) on_show();
    }
};

InstanceClaim::InstanceClaim(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

InstanceClaim::~InstanceClaim() {
    withdraw();
    signal_event(impl_->stop);
    if (impl_->responder.joinable()) impl_->responder.join();
}

std::unique_ptr<InstanceClaim> InstanceClaim::claim(const std::string& name, std::error_code& ec) {
    auto impl = std::make_unique<Impl>();
    if (!impl->leave.valid() || !impl->stop.valid()) {
        ec = last_error();
        return nullptr;
    }
    Descriptor listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener.valid()) {
        ec = last_error();
        return nullptr;
    }
    const AbstractAddress address(name);
    if (::bind(listener.get(), address.get(), address.length) != 0) {
        ec = errno == EADDRINUSE ? std::make_error_code(std::errc::device_or_resource_busy) : last_error();
        return nullptr;
    }
    // Listening from the start: a later start that comes before the note is served waits for it.
    if (::listen(listener.get(), LISTEN_BACKLOG) != 0) {
        ec = last_error();
        return nullptr;
    }
    impl->listener = std::move(listener);
    ec.clear();
    return std::unique_ptr<InstanceClaim>(new InstanceClaim(std::move(impl)));
}

void InstanceClaim::start_serving(const std::string& note, std::function<void()> on_show) {
    impl_->note = note;
    impl_->on_show = std::move(on_show);
    impl_->responder = std::thread([impl = impl_.get()] { impl->respond(); });
}

void InstanceClaim::withdraw() {
    if (impl_->withdrawn.exchange(true)) return;
    // The socket stays bound, so the name stays taken until the claim is destroyed.
    signal_event(impl_->leave);
    const std::lock_guard wait_for_the_answer_under_way(impl_->answering);
}

struct RunningInstance::Impl {
    Descriptor connection;
    std::string note;
};

RunningInstance::RunningInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

RunningInstance::~RunningInstance() = default;

const std::string& RunningInstance::note() const { return impl_->note; }

namespace {

// A connection to the holder of `address`, made by `deadline`; invalid with `ec` set otherwise.
Descriptor connect_to_holder(const AbstractAddress& address, std::chrono::steady_clock::time_point deadline,
                             std::error_code& ec) {
    for (;;) {
        Descriptor connection(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!connection.valid()) {
            ec = last_error();
            return connection;
        }
        if (::connect(connection.get(), address.get(), address.length) == 0) {
            ec.clear();
            return connection;
        }
        if (errno == ECONNREFUSED || errno == ENOENT) {
            ec = std::make_error_code(std::errc::no_such_process);
            return Descriptor();
        }
        // EAGAIN: the holder's queue is full (it is busy or stuck); try again shortly.
        if (errno != EAGAIN) {
            ec = last_error();
            return Descriptor();
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            ec = std::make_error_code(std::errc::timed_out);
            return Descriptor();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

std::unique_ptr<RunningInstance> RunningInstance::find(const std::string& name,
                                                       std::chrono::milliseconds timeout,
                                                       std::error_code& ec) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto impl = std::make_unique<Impl>();
    impl->connection = connect_to_holder(AbstractAddress(name), deadline, ec);
    if (ec) return nullptr;
    if (!peer_is_this_user(impl->connection.get())) {
        ec = std::make_error_code(std::errc::permission_denied);
        return nullptr;
    }
    impl->note = read_line(impl->connection.get(), deadline, MAX_INSTANCE_NOTE, -1, ec);
    if (ec) return nullptr;
    return std::unique_ptr<RunningInstance>(new RunningInstance(std::move(impl)));
}

bool RunningInstance::ask_to_show(std::error_code& ec) {
    const int fd = impl_->connection.get();
    if (!send_all(fd, std::string(SHOW_REQUEST) + "\n") || ::shutdown(fd, SHUT_WR) != 0) {
        ec = last_error();
        return false;
    }
    // The holder closes the connection once it has taken the request.
    const auto deadline = std::chrono::steady_clock::now() + REQUEST_WAIT;
    for (;;) {
        if (wait_readable(fd, deadline) != Wait::ready) {
            ec = std::make_error_code(std::errc::timed_out);
            return false;
        }
        char byte = 0;
        const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && errno == ECONNRESET)) break;
        if (got < 0 && errno != EINTR && errno != EAGAIN) {
            ec = last_error();
            return false;
        }
    }
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
