#include "server/peer_counter.hpp"

namespace vyrel::http {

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
