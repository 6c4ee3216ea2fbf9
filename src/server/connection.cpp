#include "server/connection.hpp"

#include <algorithm>
#include <array>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "platform/system.hpp"
#include "server/http_message.hpp"
#include "server/request_head.hpp"
#include "server/request_trust.hpp"
#include "server/router.hpp"
#include "server/security_headers.hpp"
#include "server/streamed_body.hpp"
#include "server/websocket_connection.hpp"
#include "text/utf8_path.hpp"

namespace vyrel::http {
namespace {

constexpr std::size_t HEADER_LIMIT = 16 * 1024;
constexpr auto LINGER_TIME = std::chrono::seconds(5);

template <class Body>
void set_common_fields(bhttp::response<Body>& res, const Response& response, bool keep_alive) {
    if (!response.content_type.empty()) res.set(bhttp::field::content_type, response.content_type);
    for (const auto& [name, value] : response.headers) res.set(name, value);
    res.keep_alive(keep_alive);
}

std::string_view field_value(const bhttp::request_header<>& header, bhttp::field name) {
    const auto found = header.find(name);
    if (found == header.end()) return {};
    return {found->value().data(), found->value().size()};
}

// Writes `response` with the security headers every reply carries (`page_host`: the checked Host, or
// empty when there is none).
asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response response, unsigned version,
                                     bool keep_alive, bool head_only,
                                     std::chrono::steady_clock::duration timeout,
                                     std::string_view page_host = {}) {
    add_security_headers(response, page_host);
    if (response.stream)
        co_return co_await write_streamed_response(stream, response, version, keep_alive, head_only, timeout);
    stream.expires_after(timeout);
    const auto status = static_cast<bhttp::status>(response.status);
    if (response.file) {
        bhttp::file_body::value_type file;
        beast::error_code ec;
        file.open(utf8_from_path(*response.file).c_str(), beast::file_mode::scan, ec);
        if (ec) {
            response = Response::detail(404, "Not Found");
        } else if (head_only) {
            bhttp::response<bhttp::empty_body> res{status, version};
            set_common_fields(res, response, keep_alive);
            res.content_length(file.size());
            auto [write_ec, unused] = co_await bhttp::async_write(stream, res, as_result);
            co_return !write_ec;
        } else {
            bhttp::response<bhttp::file_body> res{status, version, std::move(file)};
            set_common_fields(res, response, keep_alive);
            res.prepare_payload();
            auto [write_ec, unused] = co_await bhttp::async_write(stream, res, as_result);
            co_return !write_ec;
        }
    }
    bhttp::response<bhttp::string_body> res{static_cast<bhttp::status>(response.status), version};
    set_common_fields(res, response, keep_alive);
    const auto length = response.body.size();
    if (!head_only) res.body() = std::move(response.body);
    // A 304 has no body, and a length would describe the representation it stands for.
    if (response.status != 304) res.content_length(length);
    auto [write_ec, unused] = co_await bhttp::async_write(stream, res, as_result);
    co_return !write_ec;
}

// Closing a socket with unread input makes the kernel reset the connection, and the reset can destroy a
// reply the client has not read yet (an error sent before a large body was read, say). So after the
// reply, what the client still sends is read and dropped for a little while before the close.
asio::awaitable<void> discard_input(beast::tcp_stream& stream) {
    // What is read here is dropped, so every connection may read into the same place: a crowd of
    // refused clients lingering at once costs no memory each.
    static std::array<char, 64 * 1024> sink;
    stream.expires_after(LINGER_TIME);
    for (;;) {
        auto [ec, unused] = co_await stream.async_read_some(asio::buffer(sink), as_result);
        if (ec) break;
    }
}

Response error_for_header_failure(const beast::error_code& ec) {
    if (ec == bhttp::error::header_limit) return Response::detail(431, "Request header fields too large");
    return Response::detail(400, "Bad Request");
}

// A routed request's reply, and whether its body is still unread.
struct RoutedReply {
    Response response;
    bool client_gone = false;  // the client went away during the body: nothing is sent
    bool body_unread = false;
};

// Finds the route, checks the declared length against its limit and runs its handler.
asio::awaitable<RoutedReply> answer_routed(ServingState& state, Connection& connection,
                                           bhttp::request_parser<bhttp::buffer_body>& parser,
                                           const RequestTarget& target, Visitor visitor) {
    const auto& header = parser.get();
    RoutedReply reply;
    reply.body_unread = !parser.is_done();
    const auto match = state.router.find(header.method(), target.path);
    if (match.upgrade_required) {
        reply.response = Response::detail(426, "Upgrade Required");
        reply.response.headers.emplace_back("Upgrade", "websocket");
        co_return reply;
    }
    if (!match.handler) {
        reply.response = match.path_known ? Response::detail(405, "Method Not Allowed")
                                          : Response::detail(404, "Not Found");
        if (match.path_known) reply.response.headers.emplace_back("Allow", match.allowed);
        co_return reply;
    }
    if (match.options.lan_only && visitor.through_tunnel) {
        reply.response = RequestTrust::tunnel_refusal();
        co_return reply;
    }
    if (const auto length = parser.content_length(); length && *length > match.options.max_body_bytes) {
        reply.response = Response::detail(413, "The request body is too large");
        co_return reply;
    }
    PeerCounter::Slot upload_slot;
    if (match.options.is_upload) {
        auto taken = state.uploads.take(visitor.peer);
        if (taken.refusal) {
            reply.response = std::move(*taken.refusal);
            co_return reply;
        }
        upload_slot = std::move(taken.slot);
    }
    // Chunked bodies go through the parser, which reads up to 64 KiB at a time when the buffer has
    // room; a small buffer would make it read in small pieces. A body of declared length goes straight
    // into the handler's buffer and needs none.
    if (match.options.streams_large_bodies && parser.chunked() &&
        connection.buffer.capacity() < LARGE_BODY_BUFFER) {
        connection.buffer.reserve(LARGE_BODY_BUFFER);
    }
    Request request(connection, parser, target.path, target.query, match.options.max_body_bytes,
                    std::move(visitor));
    try {
        reply.response = co_await (*match.handler)(request);
    } catch (const HttpError& e) {
        reply.response = Response::detail(e.status(), e.what());
    } catch (const std::exception& e) {
        log_line("Vyrel Server",
                 std::string(bhttp::to_string(header.method())) + " " + target.path + ": " + e.what());
        reply.response = Response::detail(500, "Internal Server Error");
    }
    if (request.body_state() == Request::BodyState::client_gone) {
        reply.client_gone = true;
        co_return reply;
    }
    if (request.body_state() == Request::BodyState::too_large && reply.response.status < 400) {
        reply.response = Response::detail(413, "The request body is too large");
    }
    if (request.body_state() == Request::BodyState::malformed) {
        reply.response = Response::detail(400, MALFORMED_BODY);
    }
    reply.body_unread = !request.body_finished();
    co_return reply;
}

// One socket the server holds, from its accept to its close.
class HeldSocket {
  public:
    explicit HeldSocket(ServingState& state) : state_(state) { ++state_.held_sockets; }
    ~HeldSocket() { --state_.held_sockets; }
    HeldSocket(const HeldSocket&) = delete;
    HeldSocket& operator=(const HeldSocket&) = delete;

  private:
    ServingState& state_;
};

// One accepted socket in the server's count, listed as waiting from each wait for a request header
// until the header is in.
class OpenSocket {
  public:
    OpenSocket(ServingState& state, std::weak_ptr<beast::tcp_stream> stream)
        : state_(state), stream_(std::move(stream)) {
        ++state_.open_sockets;
    }
    ~OpenSocket() {
        --state_.open_sockets;
        request_arrived();
    }
    OpenSocket(const OpenSocket&) = delete;
    OpenSocket& operator=(const OpenSocket&) = delete;
    void waiting_for_request() {
        number_ = ++state_.waits_begun;
        state_.waiting_for_request.emplace(*number_,
                                           ServingState::Waiting{stream_, std::chrono::steady_clock::now()});
    }
    void request_arrived() {
        if (number_) state_.waiting_for_request.erase(*std::exchange(number_, std::nullopt));
    }

  private:
    ServingState& state_;
    std::weak_ptr<beast::tcp_stream> stream_;
    std::optional<std::uint64_t> number_;
};

// Closes a socket at once, unanswered.
void drop(asio::ip::tcp::socket& socket) {
    boost::system::error_code ignored;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
}

// The most sockets a server may hold: `sockets`, or half the process's descriptors when that is less,
// the other half left to files.
std::size_t socket_ceiling(std::size_t sockets) { return std::min(sockets, platform::open_file_limit() / 2); }

// A connection kept alive between requests holds no more than a header's worth.
void shrink_idle_buffer(Connection& connection) {
    if (connection.buffer.size() == 0 && connection.buffer.capacity() > HEADER_LIMIT) {
        connection.buffer.shrink_to_fit();
    }
}

// Marks a connection as answering a request for as long as it lives; the last one to end during a
// stop says so.
class AnsweringRequest {
  public:
    AnsweringRequest(ServingState& state, const beast::tcp_stream& stream) : state_(state), stream_(&stream) {
        state_.answering_streams.insert(stream_);
    }
    ~AnsweringRequest() {
        state_.answering_streams.erase(stream_);
        if (state_.stopping && !state_.answering() && state_.on_all_answered)
            std::exchange(state_.on_all_answered, nullptr)();
    }
    AnsweringRequest(const AnsweringRequest&) = delete;
    AnsweringRequest& operator=(const AnsweringRequest&) = delete;

  private:
    ServingState& state_;
    const beast::tcp_stream* stream_;
};

// Moves the socket's count to the peer of its latest request: through the tunnel's connector one
// socket carries many visitors' requests in turn. The refusal when that peer holds too many.
std::optional<Response> count_against_peer(ServingState& state, PeerCounter::Slot& slot,
                                           const std::string& peer) {
    if (slot.held() && slot.peer() == peer) return std::nullopt;
    slot = {};
    auto taken = state.connections.take(peer);
    if (taken.refusal) return std::move(taken.refusal);
    slot = std::move(taken.slot);
    return std::nullopt;
}

// Hands the connection over to the WebSocket the target's path names and serves it until it closes (nullopt),
// or the reply when there is no such WebSocket or the peer holds too many.
asio::awaitable<std::optional<Response>> upgrade(ServingState& state,
                                                 const std::shared_ptr<beast::tcp_stream>& stream,
                                                 bhttp::request_parser<bhttp::buffer_body>& parser,
                                                 const RequestTarget& target, Visitor visitor) {
    const auto* handler = state.router.find_websocket(target.path);
    if (handler == nullptr) co_return Response::detail(404, "Not Found");
    auto channel = state.live_channels.take(visitor.peer);
    if (channel.refusal) co_return std::move(channel.refusal);
    co_await serve_websocket(state, std::move(*stream), parser.release(), *handler, std::move(visitor),
                             asked_events(target.query));
    co_return std::nullopt;
}

// Shuts the sending side, drains what the client still sends when its last request was not read
// whole (so the reply is not lost to a reset), and closes.
asio::awaitable<void> close_connection(const ServingState& state, beast::tcp_stream& stream,
                                       bool unread_input) {
    boost::system::error_code ignored;
    stream.socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (unread_input && !state.stopping) co_await discard_input(stream);
    stream.socket().close(ignored);
}

}  // namespace

bool is_protocol_error(const beast::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

void ServingState::track(const std::shared_ptr<beast::tcp_stream>& stream) {
    std::erase_if(streams, [](const auto& weak) { return weak.expired(); });
    streams.push_back(stream);
}

void ServingState::track(const std::shared_ptr<WebSocketConnection>& connection) {
    std::erase_if(websockets, [](const auto& weak) { return weak.expired(); });
    websockets.push_back(connection);
}

ServingState::ServingState(const Router& router, const RequestTrust& trust, const ServerLimits& limits)
    : router(router),
      trust(trust),
      limits(limits),
      socket_ceiling(http::socket_ceiling(limits.sockets)),
      connection_cap(std::min(limits.connections, socket_ceiling / 2)),
      connections(limits.connections_per_peer, CONNECTIONS_PER_PEER, std::nullopt, nullptr),
      live_channels(limits.websockets_per_peer, WEBSOCKETS_PER_PEER, limits.websockets, &WEBSOCKETS_IN_ALL),
      uploads(limits.uploads_per_peer, UPLOADS_PER_PEER, std::nullopt, nullptr),
      form_buffers(limits.form_buffer_budget),
      form_memory(limits.form_memory_budget) {}

bool ServingState::evict_idlest() {
    const auto old_enough = std::chrono::steady_clock::now() - limits.idle_socket_age;
    while (!waiting_for_request.empty()) {
        const auto idlest = waiting_for_request.begin();
        if (idlest->second.since > old_enough) return false;  // and so is every later one
        const auto stream = idlest->second.stream.lock();
        waiting_for_request.erase(idlest);
        if (!stream) continue;
        drop(stream->socket());
        return true;
    }
    return false;
}

std::chrono::steady_clock::duration ServingState::keep_alive_idle() const {
    if (open_sockets * 4 < connection_cap * 3) return timeouts.keep_alive_idle;
    return std::min<std::chrono::steady_clock::duration>(timeouts.keep_alive_idle,
                                                         limits.keep_alive_idle_under_pressure);
}

void ServingState::close_idle() {
    stopping = true;
    read_turns.open_all();
    form_buffers.open_all();
    boost::system::error_code ignored;
    for (const auto& weak : streams) {
        if (auto stream = weak.lock(); stream && !answering_streams.contains(stream.get())) {
            stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            stream->socket().close(ignored);
        }
    }
    for (const auto& weak : websockets) {
        if (auto connection = weak.lock()) connection->abort();
    }
    if (!answering() && on_all_answered) std::exchange(on_all_answered, nullptr)();
}

void ServingState::close_all() {
    stopping = true;
    read_turns.open_all();
    form_buffers.open_all();
    boost::system::error_code ignored;
    for (const auto& weak : streams) {
        if (auto stream = weak.lock()) {
            stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            stream->socket().close(ignored);
        }
    }
    for (const auto& weak : websockets) {
        if (auto connection = weak.lock()) connection->abort();
    }
}

namespace {

// The requests of an admitted socket, until it closes, breaks, upgrades or the server stops.
asio::awaitable<void> serve_requests(ServingState& state, const std::shared_ptr<beast::tcp_stream>& stream) {
    OpenSocket counted(state, stream);
    Connection connection(state.timeouts, state.read_turns, state.form_buffers, state.form_memory, stream);
    PeerCounter::Slot peer_slot;  // this socket, counted against the peer of its latest request
    boost::system::error_code peer_ec;
    const auto peer = stream->socket().remote_endpoint(peer_ec).address();
    bool first_request = true;
    bool unread_input = false;  // the last reply was sent before its request had been read whole

    while (!state.stopping) {
        bhttp::request_parser<bhttp::buffer_body> parser;
        parser.header_limit(HEADER_LIMIT);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // routes enforce their own
        stream->expires_after(first_request ? state.timeouts.header : state.keep_alive_idle());
        first_request = false;
        counted.waiting_for_request();
        auto [read_ec, unused] =
            co_await bhttp::async_read_header(*stream, connection.buffer, parser, as_result);
        if (read_ec) {
            if (is_protocol_error(read_ec)) {
                co_await write_response(*stream, error_for_header_failure(read_ec), 11, false, false,
                                        state.timeouts.write);
                unread_input = true;
            }
            break;
        }

        counted.request_arrived();
        const AnsweringRequest answering(state, *stream);
        const auto& header = parser.get();
        const bool head_only = header.method() == bhttp::verb::head;
        bool keep_alive = header.keep_alive();
        Response response;
        bool body_unread = !parser.is_done();
        const auto target = parse_target(std::string_view(header.target().data(), header.target().size()));
        auto verdict = state.trust.check(header, peer);
        // The page's own live channel is named in its policy only under a name that passed the check.
        const std::string_view page_host =
            verdict.refusal ? std::string_view{} : field_value(header, bhttp::field::host);
        if (!verdict.refusal) verdict.refusal = count_against_peer(state, peer_slot, verdict.visitor.peer);
        if (verdict.refusal) keep_alive = false;

        if (verdict.refusal) {
            response = std::move(*verdict.refusal);
        } else if (!target) {
            response = Response::detail(400, "Bad Request");
            keep_alive = false;
        } else if (const auto problem = framing_problem(header, parser.chunked())) {
            // Where this body ends is unknown, so nothing after this header can be read as a request.
            response = Response::detail(400, std::string(*problem));
            keep_alive = false;
        } else if (is_websocket_request(header)) {
            auto refused = co_await upgrade(state, stream, parser, *target, std::move(verdict.visitor));
            if (!refused) co_return;
            response = std::move(*refused);
            keep_alive = false;  // a client refused its live channel gives the socket back
        } else {
            RoutedReply routed =
                co_await answer_routed(state, connection, parser, *target, std::move(verdict.visitor));
            if (routed.client_gone) break;
            response = std::move(routed.response);
            body_unread = routed.body_unread;
        }
        // A body left unread would be taken for the next request: such a connection ends here.
        if (body_unread) {
            keep_alive = false;
            unread_input = true;
        }
        if (state.stopping || response.close_connection) keep_alive = false;
        const bool written = co_await write_response(*stream, std::move(response), header.version(),
                                                     keep_alive, head_only, state.timeouts.write, page_host);
        shrink_idle_buffer(connection);
        if (!written || !keep_alive) break;
    }
    co_await close_connection(state, *stream, unread_input);
}

}  // namespace

asio::awaitable<void> serve_connection(ServingState& state, asio::ip::tcp::socket socket) {
    if (state.held_sockets >= state.socket_ceiling) {
        drop(socket);
        co_return;
    }
    const HeldSocket held(state);
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    state.track(stream);
    if (state.open_sockets >= state.connection_cap && !state.evict_idlest()) {
        // Answered before its request is read: the client reads why instead of a silent close.
        co_await write_response(*stream, refuse(CONNECTIONS_IN_ALL), 11, false, false, state.timeouts.write);
        co_await close_connection(state, *stream, true);
        co_return;
    }
    co_await serve_requests(state, stream);
}

}  // namespace vyrel::http
