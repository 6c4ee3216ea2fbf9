#pragma once
// A handle of its own on a connected socket, through which a disk thread takes what has arrived without
// waiting. Its own: should the event loop close the connection meanwhile, that thread still reads the
// same socket, never a number some other file has taken since. Where the system has no such reader,
// bodies are read on the event loop.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <system_error>

namespace vyrel::platform {

class SocketReader {
  public:
    // Whether this system has one; open() gives nothing where it has not.
    static bool available();
    // A reader of the socket `native` (the socket's own handle), or nothing when one cannot be had.
    static std::optional<SocketReader> open(std::uintptr_t native);

    SocketReader(SocketReader&& other) noexcept;
    SocketReader& operator=(SocketReader&& other) noexcept;
    SocketReader(const SocketReader&) = delete;
    SocketReader& operator=(const SocketReader&) = delete;
    ~SocketReader();

    // What has arrived, at most into.size(), without waiting; 0 when nothing is waiting. Sets `ec` when
    // the peer ended the stream (std::errc::connection_aborted) or the read failed.
    std::size_t read_ready(std::span<char> into, std::error_code& ec);

  private:
    explicit SocketReader(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

}  // namespace vyrel::platform
