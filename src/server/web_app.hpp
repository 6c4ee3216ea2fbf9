#pragma once
// The assembled web application: the page at "/", its files under "/static", the API routes and
// the start and stop hooks that bring the network presence up and down with the server.
#include <filesystem>
#include <string_view>

#include "core/outbox.hpp"
#include "server/api_routes.hpp"
#include "server/limits.hpp"
#include "server/request_trust.hpp"
#include "server/router.hpp"
#include "server/sharing_routes.hpp"
#include "server/static_replies.hpp"
#include "server/tunnel_events.hpp"
#include "server/upload_sessions.hpp"

namespace vyrel::http {
struct ServerHooks;
}

namespace vyrel {

class CloudflareTunnel;
class Config;
class FileReceiver;
class ReceivedLog;
class LiveEvents;
class MDNSAdvertiser;
class Notifier;

struct AssetDirs {
    std::filesystem::path static_dir;
    std::filesystem::path templates_dir;
};

// bundle/app/static and bundle/app/templates, or the source tree's app/ folders when the bundle has
// no static folder (a build run straight from its build tree without the copy).
AssetDirs find_asset_dirs(const std::filesystem::path& bundle_dir);

class WebApp {
  public:
    WebApp(const Config& config, FileReceiver& receiver, ReceivedLog& received, Notifier& notifier,
           CloudflareTunnel& tunnel, MDNSAdvertiser& mdns_advertiser, LiveEvents& live_events,
           Sharing sharing, AssetDirs dirs, const http::ServerLimits& limits);
    WebApp(const WebApp&) = delete;
    WebApp& operator=(const WebApp&) = delete;

    const http::Router& router() const { return router_; }
    // This PC's names and the tunnel's host, which every request's Host and Origin are checked against.
    const http::RequestTrust& trust() const { return trust_; }
    // What peers may hold and how often things may happen, for the server that serves this application.
    const http::ServerLimits& limits() const { return limits_; }
    http::ServerHooks hooks();

  private:
    void on_start();
    void on_stop();
    http::Response serve_index(const http::Request& request);
    http::Response serve_static(const http::Request& request);

    const Config& config_;
    http::ServerLimits limits_;
    CloudflareTunnel& tunnel_;
    MDNSAdvertiser& mdns_advertiser_;
    AssetDirs dirs_;
    StaticReplies static_replies_;
    ApiRoutes routes_;
    UploadSessions upload_sessions_;
    SharingRoutes sharing_routes_;
    TunnelEvents tunnel_events_;
    http::Router router_;
    http::RequestTrust trust_;
};

}  // namespace vyrel
