#pragma once
// The live event channel: open /ws connections and the events pushed to them.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/received_files.hpp"

namespace vyrel::http {
class WebSocketConnection;
}

namespace vyrel {

class LiveEvents {
  public:
    // Registers on_file_received with the received files; make this before any other listener.
    explicit LiveEvents(ReceivedFiles& received);

    // Sends {"event": event, "data": data} to every open connection; a connection whose send fails is
    // dropped after the pass. Never fails, logs nothing.
    boost::asio::awaitable<void> broadcast_ws(std::string event, nlohmann::ordered_json data);
    // The "file_received" event: the whole record for the PC's own network, no path for a tunnel visitor.
    boost::asio::awaitable<void> broadcast_file_received(FileInfo info);

    // The /ws handler: keeps the connection listed until it closes; what the page sends is dropped.
    boost::asio::awaitable<void> websocket_endpoint(std::shared_ptr<http::WebSocketConnection> connection);

    // A receiver listener: on the server thread, schedules the "file_received" broadcast as its own
    // task and returns at once; on any other thread it does nothing.
    void on_file_received(const FileInfo& info);

  private:
    // Sends each open connection the text meant for its visitor.
    boost::asio::awaitable<void> broadcast_(std::shared_ptr<const std::string> lan_text,
                                            std::shared_ptr<const std::string> tunnel_text);
    void remove_(const http::WebSocketConnection* connection);

    // Server thread only. The server's connection coroutines own the connections; this list only
    // points at them, so no socket here can outlive the server loop it belongs to.
    std::vector<std::weak_ptr<http::WebSocketConnection>> connected_websockets_;
    std::optional<boost::asio::any_io_executor> executor_;
    // The server loop's thread, learnt from the first connection (before it, nobody is listening).
    std::atomic<std::thread::id> server_thread_{};
};

}  // namespace vyrel
