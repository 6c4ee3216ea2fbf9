#pragma once
// What each peer holds of one thing at once, counted against the limits for it.
#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "server/http_message.hpp"
#include "server/limits.hpp"

namespace vyrel::http {

// Counts what each peer holds of one thing (connections, live channels, ...) against a per-peer and an
// overall limit. Server thread only; slots must not outlive their counter.
class PeerCounter {
  public:
    PeerCounter(std::size_t per_peer, const LimitKind& per_peer_kind, std::optional<std::size_t> in_all,
                const LimitKind* in_all_kind);
    PeerCounter(const PeerCounter&) = delete;
    PeerCounter& operator=(const PeerCounter&) = delete;

    // One held thing; given back when destroyed.
    class Slot {
      public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot();
        const std::string& peer() const { return peer_; }
        bool held() const { return counter_ != nullptr; }

      private:
        friend class PeerCounter;
        Slot(PeerCounter* counter, std::string peer) : counter_(counter), peer_(std::move(peer)) {}
        void release();
        PeerCounter* counter_ = nullptr;
        std::string peer_;
    };

    // A slot for `peer`, or the refusal of the limit it would break.
    struct Taken {
        Slot slot;
        std::optional<Response> refusal;
    };
    Taken take(const std::string& peer);

    std::size_t held() const { return total_; }

  private:
    void give_back(const std::string& peer);

    std::size_t per_peer_;
    const LimitKind& per_peer_kind_;
    std::optional<std::size_t> in_all_;
    const LimitKind* in_all_kind_;
    std::map<std::string, std::size_t, std::less<>> by_peer_;
    std::size_t total_ = 0;
};

}  // namespace vyrel::http
