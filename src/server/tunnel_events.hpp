#pragma once
// The tunnel's state on the live channel: the "tunnel_state" event, sent to the pages that ask for
// it when they open and after each change, whichever thread made it (a page's toggle, the window,
// the tunnel's runner).
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/io_context.hpp>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "core/tunnel.hpp"

namespace vyrel {

class LiveEvents;

inline constexpr std::string_view TUNNEL_STATE_EVENT = "tunnel_state";

// {"state": tunnel_state_name, "status": the status's name, "detail": the reason or the URL (or
// null), "url": the public URL or null}.
nlohmann::ordered_json tunnel_state_json(const TunnelSnapshot& snapshot);

class TunnelEvents {
  public:
    TunnelEvents(CloudflareTunnel& tunnel, LiveEvents& live_events);
    ~TunnelEvents();
    TunnelEvents(const TunnelEvents&) = delete;
    TunnelEvents& operator=(const TunnelEvents&) = delete;

    // The server loop the events are sent on, from its start until loop_ended; before and after,
    // nobody is listening and nothing is sent.
    void start(boost::asio::io_context& io_context);
    void loop_ended();

  private:
    // Between the tunnel's threads and the server loop; the tunnel's observers hold it, so it
    // outlives this object.
    struct Loop {
        std::mutex mutex;
        std::optional<boost::asio::any_io_executor> executor;  // guarded by mutex
        TunnelEvents* owner = nullptr;                         // guarded by mutex
    };

    // On the server loop: the state as it is now, sent when it differs from the last one sent.
    void send_when_changed_(const boost::asio::any_io_executor& executor);

    CloudflareTunnel& tunnel_;
    LiveEvents& live_events_;
    std::shared_ptr<Loop> loop_ = std::make_shared<Loop>();
    std::optional<TunnelSnapshot> last_sent_;  // the last broadcast (server loop only)
};

}  // namespace vyrel
