#include "platform/socket_reader.hpp"

#include <utility>

namespace vyrel::platform {

// Bodies are read on the event loop here: its sockets belong to the completion port, and a second
// handle on one would need WSADuplicateSocket's round trip for every upload.
bool SocketReader::available() { return false; }

std::optional<SocketReader> SocketReader::open(std::uintptr_t) { return std::nullopt; }

SocketReader::SocketReader(SocketReader&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

SocketReader& SocketReader::operator=(SocketReader&& other) noexcept {
    handle_ = std::exchange(other.handle_, -1);
    return *this;
}

SocketReader::~SocketReader() = default;

std::size_t SocketReader::read_ready(std::span<char>, std::error_code& ec) {
    ec = std::make_error_code(std::errc::operation_not_supported);
    return 0;
}

}  // namespace vyrel::platform
