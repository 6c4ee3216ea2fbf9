#pragma once
// The live event channel: open /ws connections and the events pushed to them.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <functional>
#include <map>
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
    // broadcast_ws to the pages of the PC's own network only; a tunnel visitor's page gets nothing.
    boost::asio::awaitable<void> broadcast_lan(std::string event, nlohmann::ordered_json data);
    // The "file_received" event: the whole record for the PC's own network, no path for a tunnel visitor.
    boost::asio::awaitable<void> broadcast_file_received(FileInfo info);

    // An event sent only to the pages of the PC's own network that ask for it ("/ws?events=name");
    // such a page is sent `current()` as its first message, then each broadcast_asked of the event.
    // Register before the server starts.
    void add_asked_event(std::string event, std::function<nlohmann::ordered_json()> current);
    boost::asio::awaitable<void> broadcast_asked(std::string event, nlohmann::ordered_json data);

    // The /ws handler: keeps the connection listed until it closes; what the page sends is dropped.
    boost::asio::awaitable<void> websocket_endpoint(std::shared_ptr<http::WebSocketConnection> connection);

    // A receiver listener: on the server thread, schedules the "file_received" broadcast as its own
    // task and returns at once; on any other thread it does nothing.
    void on_file_received(const FileInfo& info);

  private:
    using TextFor = std::function<std::shared_ptr<const std::string>(const http::WebSocketConnection&)>;
    // Sends each open connection the text meant for it (none when that text is null).
    boost::asio::awaitable<void> broadcast_(const TextFor& text_for);
    boost::asio::awaitable<void> broadcast_(std::shared_ptr<const std::string> lan_text,
                                            std::shared_ptr<const std::string> tunnel_text);
    // The asked events' first messages to a connection that has just opened.
    boost::asio::awaitable<void> greet_(http::WebSocketConnection& connection);
    void remove_(const http::WebSocketConnection* connection);

    // Server thread only. The server's connection coroutines own the connections; this list only
    // points at them, so no socket here can outlive the server loop it belongs to.
    std::vector<std::weak_ptr<http::WebSocketConnection>> connected_websockets_;
    std::optional<boost::asio::any_io_executor> executor_;
    std::map<std::string, std::function<nlohmann::ordered_json()>, std::less<>> asked_events_;
    // The server loop's thread, learnt from the first connection (before it, nobody is listening).
    std::atomic<std::thread::id> server_thread_{};
};

}  // namespace vyrel
