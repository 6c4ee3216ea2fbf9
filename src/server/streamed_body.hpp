#pragma once
// Replies whose body is read piece by piece while it is sent (a download of a large file): the next
// piece is read while the one before is written, and nothing more is read until that write is done,
// so a slow phone slows the reads instead of growing memory.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "server/http_message.hpp"

namespace vyrel::http {

// The pieces of a streamed body.
class StreamedBody {
  public:
    virtual ~StreamedBody() = default;
    // The body's length, sent as Content-Length before any piece.
    virtual std::uint64_t length() const = 0;
    // Fills `into` with the next into.size() bytes (never more than what is left). Throws when they
    // cannot be read: the reply is then cut off, since its head is already sent.
    virtual boost::asio::awaitable<void> read(std::span<char> into) = 0;
};

// The pieces a streamed body is read and written in; two are in memory per reply.
inline constexpr std::size_t STREAMED_PIECE = 512 * 1024;

// Writes `response` (whose `stream` is set): the head, then the body's pieces, each write within
// `piece_timeout`. False when the connection failed or the body could not be read whole; the
// connection must then close.
boost::asio::awaitable<bool> write_streamed_response(boost::beast::tcp_stream& stream, Response& response,
                                                     unsigned version, bool keep_alive, bool head_only,
                                                     std::chrono::steady_clock::duration piece_timeout);

}  // namespace vyrel::http
