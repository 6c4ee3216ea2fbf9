#pragma once
// How often each peer may do one thing within a sliding window of time (texts a minute, ...), as
// opposed to how many it may hold at once (PeerCounter in server/peer_counter.hpp).
#include <chrono>
#include <cstddef>
#include <deque>
#include <map>
#include <optional>
#include <string>

#include "server/limits.hpp"

namespace vyrel::http {

// Server thread only.
class PeerRate {
  public:
    using Clock = std::chrono::steady_clock;
    PeerRate(std::size_t per_window, Clock::duration window, const LimitKind& kind);

    // Counts one more for `peer` at `now`, or gives the refusal when `peer` has had its share of the
    // window already (the refused try is not counted).
    std::optional<Response> take(const std::string& peer, Clock::time_point now = Clock::now());

  private:
    void forget_before_(Clock::time_point since);

    std::size_t per_window_;
    Clock::duration window_;
    const LimitKind& kind_;
    std::map<std::string, std::deque<Clock::time_point>, std::less<>> times_;  // oldest first
};

}  // namespace vyrel::http
