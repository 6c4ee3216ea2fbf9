#pragma once
// The server's limits, in one structure handed to the units that keep them: how much of the server one
// peer, and everyone together, may hold at once, how often some things may happen, and how long each
// step of a connection may take. No real phone comes near these numbers: a phone's browser opens at
// most six connections to one host, the page sends at most three files at once with three chunk
// requests in flight, keeps one live channel, and a phone sends a few dozen files in one go. They exist
// so that one peer cannot use up the descriptors, memory or disk that the others need.
//
// A limit that refuses answers with a status and a Turkish/English detail, touches nothing already
// received, and writes one English console line per kind at most once a minute.
#include <chrono>
#include <cstddef>
#include <string_view>

#include "base/system_texts.hpp"
#include "server/http_message.hpp"

namespace vyrel::http {

// How long a connection may take over each step before it is closed.
struct ServerTimeouts {
    // From the accept to a whole first request header: a real client sends it at once; a slow sender
    // is cut off.
    std::chrono::steady_clock::duration header = std::chrono::seconds(30);
    // Between two requests on a connection kept alive: a page's next request comes within a minute.
    std::chrono::steady_clock::duration keep_alive_idle = std::chrono::seconds(75);
    // Without a byte of the body: a phone's radio may pause a while, a sender gone for two minutes is
    // gone.
    std::chrono::steady_clock::duration body_idle = std::chrono::seconds(120);
    // To send a reply, or each piece of a streamed one: a download over a poor link goes on while it
    // moves.
    std::chrono::steady_clock::duration write = std::chrono::seconds(120);
    // For one event to reach a page: a page that reads nothing is dropped rather than held up for.
    std::chrono::steady_clock::duration websocket_send = std::chrono::seconds(10);
    // A live channel without an answer to its pings.
    std::chrono::steady_clock::duration websocket_idle = std::chrono::seconds(60);
};

// The server's limits and intervals, each with its reason. The defaults are what the program runs with;
// the environment variable VYREL_LIMITS, read once at start, may set any of them
// (limits_from_text: "idle_socket_age_ms=200,connections=128").
struct ServerLimits {
    // Open sockets of one peer: six per browser, a few tabs and the shortcut stay far below it.
    std::size_t connections_per_peer = 64;
    // Open sockets in all: dozens of phones at their most, far below the descriptors the process may
    // open (platform::raise_open_file_limit), so a flood is refused before the saves run out of them.
    // Near it, the sockets idle the longest give way to new ones (ServingState::evict_idlest).
    std::size_t connections = 1024;
    // Once three quarters of the connections are open, a connection kept alive between requests waits
    // at most this long for its next one (75 s otherwise), so idle clients free their places sooner.
    std::chrono::steady_clock::duration keep_alive_idle_under_pressure = std::chrono::seconds(5);
    // A socket that has sent no whole request header this long after it was accepted, or after its
    // last reply on a connection kept alive, is idle or slow, and gives way to a new one when the
    // server is full. A real client sends its header at once; a crowd that connects together is read
    // within milliseconds, so this never takes a socket whose header is on its way.
    std::chrono::steady_clock::duration idle_socket_age = std::chrono::seconds(1);
    // Every socket the server holds, those only being told they are refused included: twice the
    // connections. Beyond it a new socket is closed as soon as it is accepted, unanswered: however
    // many come, the descriptors the saves need for their own files (work files, spooled parts,
    // journals, folder watches) are left. Half the process's limit when that is lower
    // (server/connection.cpp, socket_ceiling).
    std::size_t sockets = 2048;
    // Bytes all forms being read hold in their read buffers together: each reading form holds two
    // buffers of up to 1 MiB (one parsed while the next is read), so sixteen forms read at full speed
    // at once and the others wait (their senders slowed by TCP); a form whose sender is quiet holds
    // none.
    std::size_t form_buffer_budget = 32 * 1024 * 1024;
    // Bytes of form parts all forms being read hold in memory together (each part holds at most
    // MultipartLimits::memory_threshold, 64 KiB); past it parts go to their temporary files at once.
    std::size_t form_memory_budget = 8 * 1024 * 1024;
    // Live channels of one peer: one per open page.
    std::size_t websockets_per_peer = 8;
    // Live channels in all: every one costs a socket and a send per event.
    std::size_t websockets = 256;
    // Uploads one peer sends at the same time (plain uploads and chunks): the page runs at most nine.
    std::size_t uploads_per_peer = 16;
    // Upload sessions one peer keeps open: the page starts one per file it is sending, three at a time.
    std::size_t upload_sessions_per_peer = 64;
    // Upload sessions open in all, each a preallocated file and a journal.
    std::size_t upload_sessions = 512;
    // Free space a new upload session must leave on the disk: the PC and its other programs need room
    // to go on working, and a full disk breaks more than this upload.
    std::size_t upload_free_space_margin = std::size_t{1} << 30;
    // Texts one peer sends in a minute: a person pastes a few; more is a script in a loop, which would
    // bury the window's list and the toasts.
    std::size_t texts_per_minute_per_peer = 30;
    // Files the PC offers at once: a list a person reads through on a phone, and every offer is a line
    // on every open page and in the window.
    std::size_t outbox_entries = 200;
    // A page (or anything else) asking again and again to see the save folder opens one window per
    // interval, not a pile of them.
    std::chrono::steady_clock::duration folder_opening_interval = std::chrono::seconds(2);
    // How long a stop lets the requests being answered finish: an upload on its way, a file being
    // finished. What is not answered by then is cut off (a failed save: nothing under its name).
    std::chrono::steady_clock::duration stop_grace = std::chrono::seconds(10);
    ServerTimeouts timeouts;
};

// The defaults with the settings `text` names laid over them: entries "name=value" apart by commas,
// names as the members above (the intervals' with "_ms", their value in milliseconds; the timeouts' as
// "header_timeout_ms", "websocket_send_timeout_ms" and so on), a count at least 1. An entry that is not
// such a setting gets one console line and leaves its default.
ServerLimits limits_from_text(std::string_view text);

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

}  // namespace vyrel::http
