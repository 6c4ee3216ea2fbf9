#pragma once
// Which handler answers a request: method + exact path routes, method + path-prefix routes,
// GET/HEAD mounts below a prefix and WebSocket paths, each route with its body limit.
#include <boost/asio/awaitable.hpp>
#include <boost/beast/http/verb.hpp>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "server/http_message.hpp"

namespace vyrel::http {

class WebSocketConnection;

using Handler = std::function<asio::awaitable<Response>(Request&)>;
using WebSocketHandler = std::function<asio::awaitable<void>(std::shared_ptr<WebSocketConnection>)>;

inline constexpr std::uint64_t SMALL_BODY_LIMIT = 64 * 1024;
inline constexpr std::uint64_t UNLIMITED_BODY = std::numeric_limits<std::uint64_t>::max();

struct RouteOptions {
    std::uint64_t max_body_bytes = SMALL_BODY_LIMIT;
    // Large bodies read faster through a bigger connection buffer.
    bool streams_large_bodies = false;
    // Only the PC's own network may use the route: a tunnel visitor is refused (RequestTrust).
    bool lan_only = false;
    // The request is an upload: it counts against the uploads one peer may send at once.
    bool is_upload = false;
};

// Method + exact path routes, path-prefix mounts and WebSocket paths.
class Router {
  public:
    void add(bhttp::verb method, std::string path, Handler handler, RouteOptions options = {});
    // Every GET (and HEAD) below `prefix` (which ends with "/"); the handler sees the full path.
    void mount(std::string prefix, Handler handler);
    // Every request of `method` whose path starts with `prefix` and goes on past it: the way to give a
    // route path parameters, which the handler reads from the full path. Exact routes win over it.
    void add_prefix(bhttp::verb method, std::string prefix, Handler handler, RouteOptions options = {});
    void add_websocket(std::string path, WebSocketHandler handler);

    struct Match {
        const Handler* handler = nullptr;
        RouteOptions options;
        bool path_known = false;  // some route has this path, under another method
        std::string allowed;      // the Allow header for a 405
        // A WebSocket path asked for with GET but no upgrade: 426 rather than 405.
        bool upgrade_required = false;
    };
    Match find(bhttp::verb method, const std::string& path) const;
    const WebSocketHandler* find_websocket(const std::string& path) const;

  private:
    struct Route {
        bhttp::verb method;
        std::string path;
        Handler handler;
        RouteOptions options;
    };
    std::vector<Route> routes_;
    std::vector<Route> prefix_routes_;
    std::vector<std::pair<std::string, Handler>> mounts_;
    std::map<std::string, WebSocketHandler> websockets_;
};

}  // namespace vyrel::http
