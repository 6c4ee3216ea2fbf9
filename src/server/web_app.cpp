#include "server/web_app.hpp"

#include "base/config.hpp"
#include "base/log.hpp"
#include "core/mdns_advertiser.hpp"
#include "core/network.hpp"
#include "core/tunnel.hpp"
#include "platform/system.hpp"
#include "server/http_server.hpp"
#include "server/static_files.hpp"
#include "server/static_replies.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

constexpr std::string_view STATIC_PREFIX = "/static/";

// The host of the tunnel's public URL ("https://abc.trycloudflare.com" gives abc.trycloudflare.com).
std::optional<std::string> tunnel_host(const CloudflareTunnel& tunnel) {
    const auto url = tunnel.public_url();
    if (!url) return std::nullopt;
    const auto origin = http::parse_origin(*url);
    if (!origin) return std::nullopt;
    return origin->authority.host;
}

}  // namespace

AssetDirs find_asset_dirs(const std::filesystem::path& bundle_dir) {
    const auto app = bundle_dir / "app";
    const std::filesystem::path source_app = VYREL_SOURCE_APP_DIR;
    std::error_code ec;
    AssetDirs dirs;
    dirs.static_dir =
        std::filesystem::is_directory(app / "static", ec) ? app / "static" : source_app / "static";
    dirs.templates_dir =
        std::filesystem::is_directory(app / "templates", ec) ? app / "templates" : source_app / "templates";
    return dirs;
}

WebApp::WebApp(const Config& config, FileReceiver& receiver, ReceivedLog& received, Notifier& notifier,
               CloudflareTunnel& tunnel, MDNSAdvertiser& mdns_advertiser, LiveEvents& live_events,
               Sharing sharing, AssetDirs dirs, const http::ServerLimits& limits)
    : config_(config),
      limits_(limits),
      tunnel_(tunnel),
      mdns_advertiser_(mdns_advertiser),
      dirs_(std::move(dirs)),
      routes_(config, receiver, received, notifier, tunnel, live_events, limits.folder_opening_interval),
      upload_sessions_(config, receiver, limits),
      sharing_routes_(sharing.outbox, sharing.texts, notifier, live_events, limits.texts_per_minute_per_peer),
      tunnel_events_(tunnel, live_events),
      trust_({http::machine_names_from_host_name(platform::host_name()),
              [&tunnel] { return tunnel_host(tunnel); }, [] { return get_local_names(); }}) {
    router_.mount(std::string(STATIC_PREFIX),
                  [this](http::Request& request) -> http::asio::awaitable<http::Response> {
                      co_return serve_static(request);
                  });
    routes_.register_with(router_);
    upload_sessions_.register_with(router_);
    sharing_routes_.register_with(router_);
    router_.add(http::bhttp::verb::get, "/",
                [this](http::Request& request) -> http::asio::awaitable<http::Response> {
                    co_return serve_index(request);
                });
}

http::ServerHooks WebApp::hooks() {
    return {[this] { on_start(); }, [this] { on_stop(); },
            [this](http::asio::io_context& io_context) {
                upload_sessions_.start(io_context);
                sharing_routes_.start(io_context);
                tunnel_events_.start(io_context);
            },
            [this] {
                upload_sessions_.loop_ended();
                sharing_routes_.loop_ended();
                tunnel_events_.loop_ended();
            }};
}

void WebApp::on_start() {
    log_line("Vyrel Server", "Starting on port " + std::to_string(config_.port()) + "...");
    mdns_advertiser_.start(config_.port());  // blocks until announced or failed
    if (config_.remote_tunnel_enabled()) tunnel_.start_tunnel(config_.port());
}

void WebApp::on_stop() {
    log_line("Vyrel Server", "Shutting down...");
    mdns_advertiser_.stop();
    // A start still finding or launching cloudflared is stopped too, so no child appears after exit.
    if (tunnel_.is_running() || tunnel_.is_starting()) tunnel_.stop_tunnel();
}

http::Response WebApp::serve_index(const http::Request& request) {
    const auto index = dirs_.templates_dir / "index.html";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(index, ec)) {
        return http::Response::text(
            404, "The page file index.html was not found in " + utf8_from_path(dirs_.templates_dir) + ".\n");
    }
    return static_replies_.reply(request, index, "text/html; charset=utf-8");
}

http::Response WebApp::serve_static(const http::Request& request) {
    const auto relative = std::string_view(request.path()).substr(STATIC_PREFIX.size());
    const auto file = resolve_static_file(dirs_.static_dir, relative);
    if (!file) return http::Response::detail(404, "Not Found");
    return static_replies_.reply(request, *file, content_type_for(*file));
}

}  // namespace vyrel
