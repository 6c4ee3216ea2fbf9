#pragma once
// One accepted WebSocket: the upgrade that makes it, its queued and time-limited sends, and its reads.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/router.hpp"
#include "server/visitor.hpp"

namespace vyrel::http {

struct ServingState;

// One accepted WebSocket. Sends are queued (one write in flight) and time-limited; a send that
// fails or stalls closes the connection.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
  public:
    using Stream = beast::websocket::stream<beast::tcp_stream>;
    WebSocketConnection(Stream stream, std::chrono::steady_clock::duration send_timeout, Visitor visitor,
                        std::vector<std::string> asked_events = {});

    // True when the whole message was written.
    asio::awaitable<bool> send_text(std::string message);
    // Reads the peer's next message and drops it, a piece at a time, whatever its size; false once
    // the connection is closed or failed.
    asio::awaitable<bool> skip_message();
    // Closes the underlying socket at once; pending operations end with an error.
    void abort();
    bool is_open() const { return open_; }
    // Who opened the connection: what it may be told depends on it.
    const Visitor& visitor() const { return visitor_; }
    // Whether the page asked for `event`, one the channel sends only to those who ask
    // ("/ws?events=tunnel_state": names separated by commas).
    bool asked_for(std::string_view event) const;
    // The server loop's executor, for work that belongs with this connection.
    asio::any_io_executor executor() { return stream_.get_executor(); }

  private:
    Stream stream_;
    std::chrono::steady_clock::duration send_timeout_;
    Visitor visitor_;
    std::vector<std::string> asked_events_;
    std::deque<std::shared_ptr<asio::steady_timer>> queue_;  // senders in line; the front one writes
    bool open_ = true;
};

// The events a WebSocket's target asks for: the names in its "events" values, separated by commas.
std::vector<std::string> asked_events(const std::multimap<std::string, std::string>& query);

// Completes the upgrade `request` asks for on `stream` (64 KiB messages, keep-alive pings), lists the
// connection in `state` so a stop closes it, and runs `handler` with it; closes it when that returns.
asio::awaitable<void> serve_websocket(ServingState& state, beast::tcp_stream stream,
                                      bhttp::request<bhttp::buffer_body> request,
                                      const WebSocketHandler& handler, Visitor visitor,
                                      std::vector<std::string> events);

}  // namespace vyrel::http
