#include "server/web_app.hpp"

#include "app/config.hpp"
#include "app/log.hpp"
#include "core/tunnel.hpp"
#include "server/static_files.hpp"

namespace vyrel {
namespace {

constexpr std::string_view STATIC_PREFIX = "/static/";

}  // namespace

AssetDirs find_asset_dirs(const std::filesystem::path& bundle_dir) {
    const auto app = bundle_dir / "app";
    const std::filesystem::path source_app = VYREL_SOURCE_APP_DIR;
    std::error_code ec;
    AssetDirs dirs;
    dirs.static_dir = std::filesystem::is_directory(app / "static", ec) ? app / "static" : source_app / "static";
    dirs.templates_dir =
        std::filesystem::is_directory(app / "templates", ec) ? app / "templates" : source_app / "templates";
    return dirs;
}

WebApp::WebApp(const Config& config, FileReceiver& receiver, Notifier& notifier, CloudflareTunnel& tunnel,
               LiveEvents& live_events, AssetDirs dirs)
    : config_(config),
      tunnel_(tunnel),
      dirs_(std::move(dirs)),
      routes_(config, receiver, notifier, tunnel, live_events) {
    router_.mount(std::string(STATIC_PREFIX), [this](http::Request& request) -> http::asio::awaitable<http::Response> {
        co_return serve_static(request);
    });
    routes_.register_with(router_);
    router_.add(http::bhttp::verb::get, "/", [this](http::Request&) -> http::asio::awaitable<http::Response> {
        co_return serve_index();
    });
}

http::ServerHooks WebApp::hooks() {
    return {[this] { on_start(); }, [this] { on_stop(); }};
}

void WebApp::on_start() {
    log_line("Vyrel Server", "Starting on port " + std::to_string(config_.port()) + "...");
    if (config_.remote_tunnel_enabled()) tunnel_.start_tunnel(config_.port());
}

void WebApp::on_stop() {
    log_line("Vyrel Server", "Shutting down...");
    // A start still finding or launching cloudflared is stopped too, so no child appears after exit.
    if (tunnel_.is_running() || tunnel_.is_starting()) tunnel_.stop_tunnel();
}

http::Response WebApp::serve_index() const {
    const auto index = dirs_.templates_dir / "index.html";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(index, ec)) {
        return http::Response::text(404, "The page file index.html was not found in " +
                                             dirs_.templates_dir.string() + ".\n");
    }
    return http::Response::from_file(index, "text/html; charset=utf-8");
}

http::Response WebApp::serve_static(const http::Request& request) const {
    const auto relative = std::string_view(request.path()).substr(STATIC_PREFIX.size());
    const auto file = resolve_static_file(dirs_.static_dir, relative);
    if (!file) return http::Response::detail(404, "Not Found");
    return http::Response::from_file(*file, content_type_for(*file));
}

}  // namespace vyrel
