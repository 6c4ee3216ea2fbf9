#include "server/websocket_connection.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>

#include "base/log.hpp"
#include "server/connection.hpp"

namespace vyrel::http {
namespace {

// What a page sends only keeps the connection alive: its messages are read in pieces of this size
// and dropped, so a message of any size costs no more memory than one piece.
constexpr std::size_t SKIP_PIECE_SIZE = 16 * 1024;
constexpr std::uint64_t NO_MESSAGE_SIZE_LIMIT = 0;

}  // namespace

WebSocketConnection::WebSocketConnection(Stream stream, std::chrono::steady_clock::duration send_timeout,
                                         Visitor visitor, std::vector<std::string> asked_events)
    : stream_(std::move(stream)),
      send_timeout_(send_timeout),
      visitor_(std::move(visitor)),
      asked_events_(std::move(asked_events)) {
    stream_.text(true);
}

bool WebSocketConnection::asked_for(std::string_view event) const {
    return std::ranges::find(asked_events_, event) != asked_events_.end();
}

std::vector<std::string> asked_events(const std::multimap<std::string, std::string>& query) {
    std::vector<std::string> events;
    const auto [first, last] = query.equal_range("events");
    for (auto it = first; it != last; ++it) {
        std::string_view names = it->second;
        while (!names.empty()) {
            const auto comma = names.find(',');
            const auto name = names.substr(0, comma);
            if (!name.empty()) events.emplace_back(name);
            names = comma == std::string_view::npos ? std::string_view{} : names.substr(comma + 1);
        }
    }
    return events;
}

asio::awaitable<bool> WebSocketConnection::send_text(std::string message) {
    auto self = shared_from_this();
    if (!open_) co_return false;
    // Beast allows one write in flight: senders queue up and each hands the turn to the next.
    auto turn =
        std::make_shared<asio::steady_timer>(stream_.get_executor(), asio::steady_timer::time_point::max());
    queue_.push_back(turn);
    if (queue_.size() > 1) co_await turn->async_wait(as_result);
    bool written = false;
    if (open_) {
        asio::steady_timer guard(stream_.get_executor());
        guard.expires_after(send_timeout_);
        guard.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto connection = weak.lock()) connection->abort();
        });
        auto [ec, unused] = co_await stream_.async_write(asio::buffer(message), as_result);
        guard.cancel();
        written = !ec;
        if (ec) abort();
    }
    queue_.pop_front();
    if (!queue_.empty()) queue_.front()->cancel();
    co_return written;
}

asio::awaitable<bool> WebSocketConnection::skip_message() {
    auto self = shared_from_this();
    if (!open_) co_return false;
    std::array<char, SKIP_PIECE_SIZE> piece;
    for (;;) {
        auto [ec, unused] = co_await stream_.async_read_some(asio::buffer(piece), as_result);
        if (ec) {
            abort();
            co_return false;
        }
        if (stream_.is_message_done()) co_return true;
    }
}

void WebSocketConnection::abort() {
    if (!open_) return;
    open_ = false;
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
}

asio::awaitable<void> serve_websocket(ServingState& state, beast::tcp_stream stream,
                                      bhttp::request<bhttp::buffer_body> request,
                                      const WebSocketHandler& handler, Visitor visitor,
                                      std::vector<std::string> events) {
    stream.expires_never();
    WebSocketConnection::Stream websocket(std::move(stream));
    beast::websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = state.timeouts.header;
    timeout.idle_timeout = state.timeouts.websocket_idle;
    timeout.keep_alive_pings = true;  // a phone that vanished without a goodbye is noticed
    websocket.set_option(timeout);
    websocket.read_message_max(NO_MESSAGE_SIZE_LIMIT);
    auto [ec] = co_await websocket.async_accept(request, as_result);
    if (ec) co_return;
    auto connection = std::make_shared<WebSocketConnection>(
        std::move(websocket), state.timeouts.websocket_send, std::move(visitor), std::move(events));
    state.track(connection);
    if (state.stopping) connection->abort();
    try {
        co_await handler(connection);
    } catch (const std::exception& e) {
        log_line("Vyrel Server", std::string("WebSocket handler failed: ") + e.what());
    }
    connection->abort();
}

}  // namespace vyrel::http
