#pragma once
// How much of the server one peer, and everyone together, may hold at once. No real phone comes near
// these numbers: a phone's browser opens at most six connections to one host, the page sends at most
// three files at once with three chunk requests in flight, keeps one live channel, and a phone sends a
// few dozen files in one go. They exist so that one peer cannot use up the descriptors, memory or
// disk that the others need.
//
// A limit that refuses answers with a status and a Turkish/English detail, touches nothing already
// received, and writes one English console line per kind at most once a minute.
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/system_texts.hpp"
#include "server/http_message.hpp"

namespace vyrel::http {

// Open sockets of one peer: six per browser, a few tabs and the shortcut stay far below it.
inline constexpr std::size_t MAX_CONNECTIONS_PER_PEER = 64;
// Open sockets in all: dozens of phones at their most, far below the descriptors the process may
// open (platform::raise_open_file_limit), so a flood is refused before the saves run out of them.
// Near it, the sockets idle the longest give way to new ones (ServingState::evict_idlest).
inline constexpr std::size_t MAX_CONNECTIONS = 1024;
// Once three quarters of the connections are open, a connection kept alive between requests waits at
// most this long for its next one (75 s otherwise), so idle clients free their places sooner.
inline constexpr std::chrono::seconds KEEP_ALIVE_IDLE_UNDER_PRESSURE{5};
// Every socket the server holds, those only being told they are refused included. Beyond it a new
// socket is closed as soon as it is accepted, unanswered: however many come, the descriptors the saves
// need for their own files (work files, spooled parts, journals, folder watches) are left. Half the
// process's limit when that is lower (server/connection.cpp, socket_ceiling).
inline constexpr std::size_t MAX_SOCKETS = 2 * MAX_CONNECTIONS;
// Bytes all forms being read hold in their read buffers together: each reading form holds two buffers
// of up to 1 MiB (one parsed while the next is read), so sixteen forms read at full speed at once and
// the others wait (their senders slowed by TCP); a form whose sender is quiet holds none.
inline constexpr std::size_t FORM_BUFFER_BUDGET = 32 * 1024 * 1024;
// Bytes of form parts all forms being read hold in memory together (each part holds at most
// MultipartLimits::memory_threshold, 64 KiB); past it parts go to their temporary files at once.
inline constexpr std::size_t FORM_MEMORY_BUDGET = 8 * 1024 * 1024;
// Live channels of one peer: one per open page.
inline constexpr std::size_t MAX_WEBSOCKETS_PER_PEER = 8;
// Live channels in all: every one costs a socket and a send per event.
inline constexpr std::size_t MAX_WEBSOCKETS = 256;
// Uploads one peer sends at the same time (plain uploads and chunks): the page runs at most nine.
inline constexpr std::size_t MAX_UPLOADS_PER_PEER = 16;
// Upload sessions one peer keeps open: the page starts one per file it is sending, three at a time.
inline constexpr std::size_t MAX_UPLOAD_SESSIONS_PER_PEER = 64;
// Upload sessions open in all, each a preallocated file and a journal.
inline constexpr std::size_t MAX_UPLOAD_SESSIONS = 512;

// Texts one peer sends in a minute: a person pastes a few; more is a script in a loop, which would
// bury the window's list and the toasts.
inline constexpr std::size_t MAX_TEXTS_PER_MINUTE_PER_PEER = 30;
// Files the PC offers at once: a list a person reads through on a phone, and every offer is a line
// on every open page and in the window.
inline constexpr std::size_t MAX_OUTBOX_ENTRIES = 200;

// What a limit is about: its console name and the reply its refusal gets.
struct LimitKind {
    std::string_view name;  // the console line's words: "connections per peer"
    unsigned status;
    std::string_view detail;
};

inline constexpr LimitKind CONNECTIONS_PER_PEER{"connections per peer", 503, CONNECTIONS_PER_PEER_TEXT};
inline constexpr LimitKind CONNECTIONS_IN_ALL{"connections in all", 503, CONNECTIONS_IN_ALL_TEXT};
inline constexpr LimitKind WEBSOCKETS_PER_PEER{"live channels per peer", 503, WEBSOCKETS_PER_PEER_TEXT};
inline constexpr LimitKind WEBSOCKETS_IN_ALL{"live channels in all", 503, WEBSOCKETS_IN_ALL_TEXT};
inline constexpr LimitKind UPLOADS_PER_PEER{"concurrent uploads per peer", 429, UPLOADS_PER_PEER_TEXT};
inline constexpr LimitKind UPLOAD_SESSIONS_PER_PEER{"upload sessions per peer", 429,
                                                    UPLOAD_SESSIONS_PER_PEER_TEXT};
inline constexpr LimitKind UPLOAD_SESSIONS_IN_ALL{"upload sessions in all", 503, UPLOAD_SESSIONS_IN_ALL_TEXT};

inline constexpr LimitKind TEXTS_PER_PEER{"texts per minute per peer", 429, TEXTS_PER_PEER_TEXT};

// The refusal for `kind`, with its console line when none was written for that kind in the last
// minute; it closes its connection (a client refused for a limit gives its socket back). Server thread
// only.
Response refuse(const LimitKind& kind);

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
