#pragma once
// The live event channel: open /ws connections and the events pushed to them.
#include <boost/asio/awaitable.hpp>
#include <atomic>
#include <memory>
#include <thread>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "server/http_server.hpp"

namespace vyrel {

class FileReceiver;
struct FileInfo;

class LiveEvents {
public:
    // Registers on_file_received with the receiver; make this before any other listener.
    explicit LiveEvents(FileReceiver& receiver);

    // Sends {"event": event, "data": data} to every open connection; a connection whose send fails is
    // dropped after the pass. Never fails, logs nothing.
    boost::asio::awaitable<void> broadcast_ws(std::string event, nlohmann::ordered_json data);

    // The /ws handler: keeps the connection listed until it closes; what the page sends is dropped.
    boost::asio::awaitable<void> websocket_endpoint(std::shared_ptr<http::WebSocketConnection> connection);

    // A receiver listener: on the server thread, schedules the "file_received" broadcast as its own
    // task and returns at once; on any other thread it does nothing.
    void on_file_received(const FileInfo& info);

    std::size_t connection_count() const { return connected_websockets_.size(); }

private:
    void remove_(const std::shared_ptr<http::WebSocketConnection>& connection);

    std::vector<std::shared_ptr<http::WebSocketConnection>> connected_websockets_;  // server thread only
    // The server loop's thread, learnt from the first connection (before it, nobody is listening).
    std::atomic<std::thread::id> server_thread_{};
};

}  // namespace vyrel
