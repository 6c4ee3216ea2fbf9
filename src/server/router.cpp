#include "server/router.hpp"

#include <string_view>

namespace vyrel::http {

void Router::add(bhttp::verb method, std::string path, Handler handler, RouteOptions options) {
    routes_.push_back({method, std::move(path), std::move(handler), options});
}

void Router::mount(std::string prefix, Handler handler) {
    mounts_.emplace_back(std::move(prefix), std::move(handler));
}

void Router::add_prefix(bhttp::verb method, std::string prefix, Handler handler, RouteOptions options) {
    prefix_routes_.push_back({method, std::move(prefix), std::move(handler), options});
}

void Router::add_websocket(std::string path, WebSocketHandler handler) {
    websockets_.emplace(std::move(path), std::move(handler));
}

Router::Match Router::find(bhttp::verb method, const std::string& path) const {
    Match match;
    const auto accepts = [method](bhttp::verb route_method) {
        return method == route_method || (method == bhttp::verb::head && route_method == bhttp::verb::get);
    };
    for (const auto& route : routes_) {
        if (route.path != path) continue;
        if (accepts(route.method)) {
            match.handler = &route.handler;
            match.options = route.options;
            return match;
        }
        match.path_known = true;
        if (!match.allowed.empty()) match.allowed += ", ";
        match.allowed += std::string(bhttp::to_string(route.method));
    }
    if (match.path_known) return match;
    const auto allow = [&match](std::string_view methods) {
        match.path_known = true;
        if (match.allowed.find(methods) != std::string::npos) return;
        if (!match.allowed.empty()) match.allowed += ", ";
        match.allowed += methods;
    };
    for (const auto& route : prefix_routes_) {
        if (path.size() <= route.path.size() || !path.starts_with(route.path)) continue;
        if (accepts(route.method)) {
            match.handler = &route.handler;
            match.options = route.options;
            match.path_known = false;
            match.allowed.clear();
            return match;
        }
        allow(std::string(bhttp::to_string(route.method)));
    }
    for (const auto& [prefix, handler] : mounts_) {
        if (!path.starts_with(prefix)) continue;
        if (accepts(bhttp::verb::get)) {
            match.handler = &handler;
            match.path_known = false;
            match.allowed.clear();
            return match;
        }
        allow("GET, HEAD");
        break;
    }
    if (match.path_known) return match;
    if (websockets_.contains(path)) {
        match.path_known = true;
        match.allowed = "GET";
        match.upgrade_required = method == bhttp::verb::get;
    }
    return match;
}

const WebSocketHandler* Router::find_websocket(const std::string& path) const {
    const auto found = websockets_.find(path);
    return found == websockets_.end() ? nullptr : &found->second;
}

}  // namespace vyrel::http
