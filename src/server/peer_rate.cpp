#include "server/peer_rate.hpp"

namespace vyrel::http {

PeerRate::PeerRate(std::size_t per_window, Clock::duration window, const LimitKind& kind)
    : per_window_(per_window), window_(window), kind_(kind) {}

std::optional<Response> PeerRate::take(const std::string& peer, Clock::time_point now) {
    forget_before_(now - window_);
    auto& times = times_[peer];
    if (times.size() >= per_window_) return refuse(kind_);
    times.push_back(now);
    return std::nullopt;
}

// Peers that sent nothing within the window take no room.
void PeerRate::forget_before_(Clock::time_point since) {
    for (auto it = times_.begin(); it != times_.end();) {
        auto& times = it->second;
        while (!times.empty() && times.front() <= since) times.pop_front();
        it = times.empty() ? times_.erase(it) : std::next(it);
    }
}

}  // namespace vyrel::http
