#include "server/limits.hpp"

#include <utility>

#include "base/log.hpp"

namespace vyrel::http {
namespace {

constexpr auto LOG_PAUSE = std::chrono::minutes(1);

}  // namespace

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

PeerCounter::PeerCounter(std::size_t per_peer, const LimitKind& per_peer_kind,
                         std::optional<std::size_t> in_all, const LimitKind* in_all_kind)
    : per_peer_(per_peer), per_peer_kind_(per_peer_kind), in_all_(in_all), in_all_kind_(in_all_kind) {}

PeerCounter::Taken PeerCounter::take(const std::string& peer) {
    Taken taken;
    if (in_all_ && total_ >= *in_all_) {
        taken.refusal = refuse(*in_all_kind_);
        return taken;
    }
    auto& count = by_peer_[peer];
    if (count >= per_peer_) {
        taken.refusal = refuse(per_peer_kind_);
        return taken;
    }
    ++count;
    ++total_;
    taken.slot = Slot(this, peer);
    return taken;
}

void PeerCounter::give_back(const std::string& peer) {
    const auto found = by_peer_.find(peer);
    if (found == by_peer_.end()) return;
    --total_;
    if (--found->second == 0) by_peer_.erase(found);
}

PeerCounter::Slot::Slot(Slot&& other) noexcept
    : counter_(std::exchange(other.counter_, nullptr)), peer_(std::move(other.peer_)) {}

PeerCounter::Slot& PeerCounter::Slot::operator=(Slot&& other) noexcept {
    if (this != &other) {
        release();
        counter_ = std::exchange(other.counter_, nullptr);
        peer_ = std::move(other.peer_);
    }
    return *this;
}

PeerCounter::Slot::~Slot() { release(); }

void PeerCounter::Slot::release() {
    if (counter_ != nullptr) std::exchange(counter_, nullptr)->give_back(peer_);
}

}  // namespace vyrel::http
