#include "server/limits.hpp"

#include <array>
#include <chrono>
#include <map>
#include <string>

#include "base/log.hpp"
#include "text/whole_number.hpp"

namespace vyrel::http {
namespace {

constexpr auto LOG_PAUSE = std::chrono::minutes(1);

struct CountSetting {
    std::string_view name;
    std::size_t ServerLimits::*member;
};

constexpr std::array COUNT_SETTINGS{
    CountSetting{"connections_per_peer", &ServerLimits::connections_per_peer},
    CountSetting{"connections", &ServerLimits::connections},
    CountSetting{"sockets", &ServerLimits::sockets},
    CountSetting{"form_buffer_budget", &ServerLimits::form_buffer_budget},
    CountSetting{"form_memory_budget", &ServerLimits::form_memory_budget},
    CountSetting{"websockets_per_peer", &ServerLimits::websockets_per_peer},
    CountSetting{"websockets", &ServerLimits::websockets},
    CountSetting{"uploads_per_peer", &ServerLimits::uploads_per_peer},
    CountSetting{"upload_sessions_per_peer", &ServerLimits::upload_sessions_per_peer},
    CountSetting{"upload_sessions", &ServerLimits::upload_sessions},
    CountSetting{"upload_free_space_margin", &ServerLimits::upload_free_space_margin},
    CountSetting{"texts_per_minute_per_peer", &ServerLimits::texts_per_minute_per_peer},
    CountSetting{"outbox_entries", &ServerLimits::outbox_entries},
};

using Duration = std::chrono::steady_clock::duration;

// One of the intervals: of the limits themselves, or of their timeouts.
struct IntervalSetting {
    std::string_view name;
    Duration ServerLimits::*own = nullptr;
    Duration ServerTimeouts::*timeout = nullptr;
};

constexpr std::array INTERVAL_SETTINGS{
    IntervalSetting{"keep_alive_idle_under_pressure_ms", &ServerLimits::keep_alive_idle_under_pressure},
    IntervalSetting{"idle_socket_age_ms", &ServerLimits::idle_socket_age},
    IntervalSetting{"folder_opening_interval_ms", &ServerLimits::folder_opening_interval},
    IntervalSetting{"stop_grace_ms", &ServerLimits::stop_grace},
    IntervalSetting{"header_timeout_ms", nullptr, &ServerTimeouts::header},
    IntervalSetting{"keep_alive_idle_timeout_ms", nullptr, &ServerTimeouts::keep_alive_idle},
    IntervalSetting{"body_idle_timeout_ms", nullptr, &ServerTimeouts::body_idle},
    IntervalSetting{"write_timeout_ms", nullptr, &ServerTimeouts::write},
    IntervalSetting{"websocket_send_timeout_ms", nullptr, &ServerTimeouts::websocket_send},
    IntervalSetting{"websocket_idle_timeout_ms", nullptr, &ServerTimeouts::websocket_idle},
};

// Lays one "name=value" entry over `limits`; false when it is not a setting.
bool apply_setting(ServerLimits& limits, std::string_view entry) {
    const auto equals = entry.find('=');
    if (equals == std::string_view::npos) return false;
    auto name = entry.substr(0, equals);
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    const auto value = parse_whole_number(entry.substr(equals + 1));
    if (!value) return false;
    for (const auto& setting : COUNT_SETTINGS) {
        if (setting.name != name) continue;
        if (*value < 1) return false;
        limits.*setting.member = static_cast<std::size_t>(*value);
        return true;
    }
    for (const auto& setting : INTERVAL_SETTINGS) {
        if (setting.name != name) continue;
        if (*value < 0) return false;
        auto& interval = setting.own != nullptr ? limits.*setting.own : limits.timeouts.*setting.timeout;
        interval = std::chrono::milliseconds(*value);
        return true;
    }
    return false;
}

}  // namespace

ServerLimits limits_from_text(std::string_view text) {
    ServerLimits limits;
    while (!text.empty()) {
        const auto comma = text.find(',');
        auto entry = text.substr(0, comma);
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
        while (!entry.empty() && entry.front() == ' ') entry.remove_prefix(1);
        while (!entry.empty() && entry.back() == ' ') entry.remove_suffix(1);
        if (entry.empty() || apply_setting(limits, entry)) continue;
        log_line("Vyrel Server", "VYREL_LIMITS: \"" + std::string(entry) +
                                     "\" is not a limit with a usable value; that limit keeps its default");
    }
    return limits;
}

Response refuse(const LimitKind& kind) {
    // Server thread only, so a plain table of when each kind last wrote its line is enough.
    static std::map<std::string_view, std::chrono::steady_clock::time_point> last_logged;
    const auto now = std::chrono::steady_clock::now();
    const auto found = last_logged.find(kind.name);
    if (found == last_logged.end() || now - found->second >= LOG_PAUSE) {
        last_logged[kind.name] = now;
        log_line("Vyrel Server", "Limit reached: " + std::string(kind.name) +
                                     "; refusing for now (this line appears at most once a minute)");
    }
    auto refusal = Response::detail(kind.status, kind.detail);
    refusal.close_connection = true;
    return refusal;
}

}  // namespace vyrel::http
