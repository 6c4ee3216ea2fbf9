#include "server/live_events.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "server/file_records.hpp"
#include "server/websocket_connection.hpp"

namespace vyrel {

LiveEvents::LiveEvents(ReceivedFiles& received) {
    received.add_listener([this](const FileInfo& info) { on_file_received(info); });
}

namespace {

std::string envelope_text(const std::string& event, nlohmann::ordered_json data) {
    nlohmann::ordered_json envelope;
    envelope["event"] = event;
    envelope["data"] = std::move(data);
    return envelope.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

boost::asio::awaitable<void> LiveEvents::broadcast_ws(std::string event, nlohmann::ordered_json data) {
    auto text = std::make_shared<const std::string>(envelope_text(event, std::move(data)));
    co_await broadcast_(text, text);
}

boost::asio::awaitable<void> LiveEvents::broadcast_lan(std::string event, nlohmann::ordered_json data) {
    auto text = std::make_shared<const std::string>(envelope_text(event, std::move(data)));
    co_await broadcast_(std::move(text), nullptr);
}

boost::asio::awaitable<void> LiveEvents::broadcast_file_received(FileInfo info) {
    http::Visitor tunnel_visitor;
    tunnel_visitor.through_tunnel = true;
    auto lan_text =
        std::make_shared<const std::string>(envelope_text("file_received", file_record(info, {})));
    auto tunnel_text = std::make_shared<const std::string>(
        envelope_text("file_received", file_record(info, tunnel_visitor)));
    co_await broadcast_(std::move(lan_text), std::move(tunnel_text));
}

void LiveEvents::add_asked_event(std::string event, std::function<nlohmann::ordered_json()> current) {
    asked_events_.insert_or_assign(std::move(event), std::move(current));
}

boost::asio::awaitable<void> LiveEvents::broadcast_asked(std::string event, nlohmann::ordered_json data) {
    auto text = std::make_shared<const std::string>(envelope_text(event, std::move(data)));
    co_await broadcast_([&](const http::WebSocketConnection& connection) {
        const bool wanted = connection.visitor().may_see_paths() && connection.asked_for(event);
        return wanted ? text : nullptr;
    });
}

boost::asio::awaitable<void> LiveEvents::greet_(http::WebSocketConnection& connection) {
    if (!connection.visitor().may_see_paths()) co_return;
    for (const auto& [event, current] : asked_events_) {
        if (connection.asked_for(event)) co_await connection.send_text(envelope_text(event, current()));
    }
}

boost::asio::awaitable<void> LiveEvents::broadcast_(std::shared_ptr<const std::string> lan_text,
                                                    std::shared_ptr<const std::string> tunnel_text) {
    co_await broadcast_([&](const http::WebSocketConnection& connection) {
        return connection.visitor().may_see_paths() ? lan_text : tunnel_text;
    });
}

boost::asio::awaitable<void> LiveEvents::broadcast_(const TextFor& text_for) {
    // Connections may come and go while a send waits: walk the list as it was at the start.
    struct Send {
        std::shared_ptr<http::WebSocketConnection> connection;
        std::shared_ptr<const std::string> text;
    };
    std::vector<Send> sends;
    for (const auto& weak : connected_websockets_) {
        auto connection = weak.lock();
        if (!connection) continue;
        if (auto text = text_for(*connection)) sends.push_back({std::move(connection), std::move(text)});
    }
    if (sends.empty()) co_return;

    // Every page is sent to at once: a page that stopped reading holds its own send up to the send
    // limit, and must not hold the event back from the others meanwhile. Each connection's queue keeps
    // its events in order. The pass ends when every send has ended.
    struct Pass {
        explicit Pass(const boost::asio::any_io_executor& executor, std::size_t sends)
            : all_done(executor, boost::asio::steady_timer::time_point::max()), pending(sends) {}
        boost::asio::steady_timer all_done;
        std::size_t pending;
        std::vector<std::shared_ptr<http::WebSocketConnection>> failed;
    };
    const auto executor = co_await boost::asio::this_coro::executor;
    auto pass = std::make_shared<Pass>(executor, sends.size());
    for (const auto& send : sends) {
        boost::asio::co_spawn(
            executor,
            [connection = send.connection, text = send.text, pass]() -> boost::asio::awaitable<void> {
                const bool sent = co_await connection->send_text(*text);
                if (!sent) pass->failed.push_back(connection);
                if (--pass->pending == 0) pass->all_done.cancel();
            },
            boost::asio::detached);
    }
    if (pass->pending > 0)
        co_await pass->all_done.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
    for (const auto& connection : pass->failed) remove_(connection.get());
}

boost::asio::awaitable<void> LiveEvents::websocket_endpoint(
    std::shared_ptr<http::WebSocketConnection> connection) {
    server_thread_ = std::this_thread::get_id();
    executor_ = connection->executor();
    connected_websockets_.push_back(connection);
    co_await greet_(*connection);
    // Not `while (co_await ...)`: GCC 12 miscompiles an await in a loop condition and the resumed
    // frame traps. The await stands in a statement of its own.
    for (;;) {
        const bool open = co_await connection->skip_message();
        if (!open) break;
    }
    remove_(connection.get());
}

void LiveEvents::on_file_received(const FileInfo& info) {
    try {
        if (std::this_thread::get_id() != server_thread_.load()) return;
        if (connected_websockets_.empty() || !executor_) return;
        boost::asio::co_spawn(*executor_, broadcast_file_received(info), boost::asio::detached);
    } catch (...) {
        // A failed announcement must never fail the save that triggered it.
    }
}

void LiveEvents::remove_(const http::WebSocketConnection* connection) {
    // Expired entries go too: their connections ended with the server loop.
    std::erase_if(connected_websockets_, [connection](const auto& weak) {
        const auto locked = weak.lock();
        return !locked || locked.get() == connection;
    });
}

}  // namespace vyrel
