#pragma once
// One client's connection: its requests read one header at a time, each routed, handed to its
// handler and answered, the connection kept alive between them; a WebSocket upgrade hands it over.
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "server/body_budget.hpp"
#include "server/limits.hpp"
#include "server/multipart.hpp"
#include "server/peer_counter.hpp"
#include "server/read_turns.hpp"

namespace vyrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;

class RequestTrust;
class Router;
class WebSocketConnection;

// What the connections of one server share: their routes, the trust rules every request passes, time
// limits, what peers may hold, and the open streams and WebSockets a stop closes. Server thread only.
struct ServingState {
    ServingState(const Router& router, const RequestTrust& trust, const ServerLimits& limits);

    void track(const std::shared_ptr<beast::tcp_stream>& stream);
    void track(const std::shared_ptr<WebSocketConnection>& connection);
    // Marks the state as stopping and closes every connection that is not answering a request now
    // (waiting for one, kept alive between two) and every live channel; those answering a request
    // go on to their reply, then close.
    void close_idle();
    // Marks the state as stopping and closes every connection still open.
    void close_all();
    // Whether some connection is answering a request.
    bool answering() const { return !answering_streams.empty(); }
    // Called once no connection answers a request any more, after close_idle.
    std::function<void()> on_all_answered;
    // Connections between a request's header and the end of its reply.
    std::set<const beast::tcp_stream*> answering_streams;

    const Router& router;
    const RequestTrust& trust;
    ServerLimits limits;
    const ServerTimeouts& timeouts = limits.timeouts;
    // Every socket held, from its accept to its close (refused ones being told so included), and the
    // most there may be (limits.sockets, or half the process's descriptors when that is less): beyond
    // it a socket is closed unanswered.
    std::size_t held_sockets = 0;
    std::size_t socket_ceiling;
    // Open sockets being served, counted as they are accepted, and the most there may be
    // (limits.connections, or half the ceiling when that is less). A socket accepted while they are all
    // taken takes the place of the one that has waited longest for a request (its first, or its next
    // one on a connection kept alive: an idle or slowly sending client); when every open socket is in
    // use it is refused.
    std::size_t open_sockets = 0;
    std::size_t connection_cap;
    struct Waiting {
        std::weak_ptr<beast::tcp_stream> stream;
        std::chrono::steady_clock::time_point since;
    };
    std::map<std::uint64_t, Waiting> waiting_for_request;  // longest waiting first
    std::uint64_t waits_begun = 0;
    // Closes the socket that has waited longest for a request, when it has waited limits.idle_socket_age or
    // more; false when there is none.
    bool evict_idlest();
    // How long a connection kept alive may wait for its next request now: shorter when the server
    // is nearly full.
    std::chrono::steady_clock::duration keep_alive_idle() const;
    // Sockets by the peer of their latest request (server/request_trust.hpp tells who that is).
    PeerCounter connections;
    PeerCounter live_channels;
    PeerCounter uploads;
    bool stopping = false;
    ReadTurns read_turns;
    // What the forms being read hold in their read buffers and of their parts in memory, all together.
    BodyBudget form_buffers;
    MemoryBudget form_memory;
    std::vector<std::weak_ptr<beast::tcp_stream>> streams;
    std::vector<std::weak_ptr<WebSocketConnection>> websockets;
};

// The socket and read buffer that one client's requests share.
class Connection {
  public:
    Connection(const ServerTimeouts& timeouts, ReadTurns& read_turns, BodyBudget& form_buffers,
               MemoryBudget& form_memory, std::shared_ptr<beast::tcp_stream> stream)
        : timeouts(timeouts),
          read_turns(read_turns),
          form_buffers(form_buffers),
          form_memory(form_memory),
          stream(std::move(stream)) {}

    const ServerTimeouts& timeouts;
    ReadTurns& read_turns;
    BodyBudget& form_buffers;
    MemoryBudget& form_memory;
    std::shared_ptr<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
};

// Serves every request the client sends on `socket` until it closes, breaks, upgrades to a WebSocket
// or the server stops; then closes the socket (after draining unread input for a little while).
asio::awaitable<void> serve_connection(ServingState& state, asio::ip::tcp::socket socket);

// The parser's verdict on what the client sent, as opposed to the connection ending or failing.
bool is_protocol_error(const beast::error_code& ec);

// Completion token for awaiting an operation's error code instead of catching it.
inline constexpr auto as_result = asio::as_tuple(asio::use_awaitable);

// The connection buffer for routes that stream large bodies, and the piece size they read in.
inline constexpr std::size_t LARGE_BODY_BUFFER = 1024 * 1024;
// A body read first waits for at most this much; when that much came, the rest of the piece is taken
// on a turn (ReadTurns).
inline constexpr std::size_t BODY_FIRST_READ = 16 * 1024;

}  // namespace vyrel::http
