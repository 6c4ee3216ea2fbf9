#include "server/tunnel_events.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>

#include "server/live_events.hpp"

namespace vyrel {
namespace {

nlohmann::ordered_json text_or_null(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

nlohmann::ordered_json tunnel_state_json(const TunnelSnapshot& snapshot) {
    nlohmann::ordered_json data;
    data["state"] = tunnel_state_name(snapshot);
    data["status"] = tunnel_status_name(snapshot.status);
    data["detail"] = snapshot.status_detail.empty() ? nlohmann::ordered_json(nullptr)
                                                    : nlohmann::ordered_json(snapshot.status_detail);
    data["url"] = text_or_null(snapshot.public_url);
    return data;
}

TunnelEvents::TunnelEvents(CloudflareTunnel& tunnel, LiveEvents& live_events)
    : tunnel_(tunnel), live_events_(live_events) {
    loop_->owner = this;
    live_events_.add_asked_event(std::string(TUNNEL_STATE_EVENT),
                                 [this] { return tunnel_state_json(tunnel_.snapshot()); });
    // The observers run under the tunnel's lock: they only ask the server loop to look.
    const auto ask_to_look = [loop = loop_] {
        const std::lock_guard lock(loop->mutex);
        if (!loop->executor || !loop->owner) return;
        boost::asio::post(*loop->executor, [loop, executor = *loop->executor] {
            TunnelEvents* owner = nullptr;
            {
                const std::lock_guard lock(loop->mutex);
                owner = loop->owner;
            }
            if (owner) owner->send_when_changed_(executor);
        });
    };
    tunnel_.on_status_changed([ask_to_look](const std::string&) { ask_to_look(); });
    tunnel_.on_phase_changed([ask_to_look](TunnelPhase) { ask_to_look(); });
}

TunnelEvents::~TunnelEvents() {
    const std::lock_guard lock(loop_->mutex);
    loop_->owner = nullptr;
    loop_->executor.reset();
}

void TunnelEvents::start(boost::asio::io_context& io_context) {
    const std::lock_guard lock(loop_->mutex);
    loop_->executor = io_context.get_executor();
}

void TunnelEvents::loop_ended() {
    const std::lock_guard lock(loop_->mutex);
    loop_->executor.reset();
}

void TunnelEvents::send_when_changed_(const boost::asio::any_io_executor& executor) {
    auto snapshot = tunnel_.snapshot();
    if (snapshot == last_sent_) return;  // several changes seen at one look
    last_sent_ = snapshot;
    boost::asio::co_spawn(
        executor, live_events_.broadcast_asked(std::string(TUNNEL_STATE_EVENT), tunnel_state_json(snapshot)),
        boost::asio::detached);
}

}  // namespace vyrel
