#include "platform/socket_reader.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace vyrel::platform {

bool SocketReader::available() { return true; }

std::optional<SocketReader> SocketReader::open(std::uintptr_t native) {
    const int copy = ::fcntl(static_cast<int>(native), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return std::nullopt;
    return SocketReader(copy);
}

SocketReader::SocketReader(SocketReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

SocketReader& SocketReader::operator=(SocketReader&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = std::exchange(other.handle_, -1);
    }
    return *this;
}

SocketReader::~SocketReader() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::size_t SocketReader::read_ready(std::span<char> into, std::error_code& ec) {
    for (;;) {
        const ssize_t n = ::recv(static_cast<int>(handle_), into.data(), into.size(), MSG_DONTWAIT);
        if (n > 0) return static_cast<std::size_t>(n);
        if (n == 0 && !into.empty()) {
            ec = std::make_error_code(std::errc::connection_aborted);
            return 0;
        }
        if (n == 0) return 0;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) ec = std::error_code(errno, std::system_category());
        return 0;
    }
}

}  // namespace vyrel::platform
