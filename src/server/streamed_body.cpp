#include "server/streamed_body.hpp"

#include <algorithm>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/write.hpp>
#include <utility>
#include <vector>

#include "base/log.hpp"
#include "server/connection.hpp"

namespace vyrel::http {
namespace {

using namespace boost::asio::experimental::awaitable_operators;

asio::awaitable<bool> write_head(beast::tcp_stream& stream, const Response& response, unsigned version,
                                 bool keep_alive, std::uint64_t length) {
    bhttp::response<bhttp::empty_body> head{static_cast<bhttp::status>(response.status), version};
    if (!response.content_type.empty()) head.set(bhttp::field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) head.set(name, value);
    head.keep_alive(keep_alive);
    head.content_length(length);
    bhttp::response_serializer<bhttp::empty_body> serializer{head};
    auto [ec, unused] = co_await bhttp::async_write_header(stream, serializer, as_result);
    co_return !ec;
}

asio::awaitable<std::size_t> write_piece(beast::tcp_stream& stream, std::span<const char> piece) {
    auto [ec, written] =
        co_await asio::async_write(stream, asio::buffer(piece.data(), piece.size()), as_result);
    co_return ec ? 0 : written;
}

}  // namespace

asio::awaitable<bool> write_streamed_response(beast::tcp_stream& stream, Response& response, unsigned version,
                                              bool keep_alive, bool head_only,
                                              std::chrono::steady_clock::duration piece_timeout) {
    StreamedBody& body = *response.stream;
    const std::uint64_t length = body.length();
    stream.expires_after(piece_timeout);
    if (!co_await write_head(stream, response, version, keep_alive, length)) co_return false;
    if (head_only || length == 0) co_return true;

    std::vector<char> reading(static_cast<std::size_t>(std::min<std::uint64_t>(STREAMED_PIECE, length)));
    std::vector<char> writing(reading.size());
    std::uint64_t unread = length;
    try {
        auto next = std::span<char>(
            reading.data(), static_cast<std::size_t>(std::min<std::uint64_t>(reading.size(), unread)));
        co_await body.read(next);
        unread -= next.size();
        while (true) {
            std::swap(reading, writing);
            const std::span<const char> piece(writing.data(), next.size());
            stream.expires_after(piece_timeout);
            if (unread == 0) co_return co_await write_piece(stream, piece) == piece.size();
            next = std::span<char>(reading.data(),
                                   static_cast<std::size_t>(std::min<std::uint64_t>(reading.size(), unread)));
            // The next piece is read while this one is written; both end before anything more starts.
            const std::size_t written = co_await (write_piece(stream, piece) && body.read(next));
            if (written != piece.size()) co_return false;
            unread -= next.size();
        }
    } catch (const std::exception& e) {
        log_line("Vyrel Server", std::string("A download was cut off: ") + e.what());
        co_return false;
    }
}

}  // namespace vyrel::http
