#include "server/connection.hpp"

#include <algorithm>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base/log.hpp"
#include "core/utf8_path.hpp"
#include "server/http_message.hpp"
#include "server/request_head.hpp"
#include "server/request_trust.hpp"
#include "server/router.hpp"
#include "server/websocket_connection.hpp"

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

asio::awaitable<bool> write_response(beast::tcp_stream& stream, Response response, unsigned version,
                                     bool keep_alive, bool head_only,
                                     std::chrono::steady_clock::duration timeout) {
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
    res.content_length(length);
    auto [write_ec, unused] = co_await bhttp::async_write(stream, res, as_result);
    co_return !write_ec;
}

// Closing a socket with unread input makes the kernel reset the connection, and the reset can destroy a
// reply the client has not read yet (an error sent before a large body was read, say). So after the
// reply, what the client still sends is read and dropped for a little while before the close.
asio::awaitable<void> discard_input(beast::tcp_stream& stream) {
    std::vector<char> sink(64 * 1024);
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
    // room; a small buffer would make it read in small pieces.
    if (match.options.streams_large_bodies && connection.buffer.capacity() < LARGE_BODY_BUFFER) {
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

bool ServingState::evict_waiting() {
    while (!waiting_for_first_request.empty()) {
        const auto oldest = waiting_for_first_request.begin();
        const auto stream = oldest->second.lock();
        waiting_for_first_request.erase(oldest);
        if (!stream) continue;
        boost::system::error_code ignored;
        stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
        stream->socket().close(ignored);
        return true;
    }
    return false;
}

void ServingState::close_all() {
    stopping = true;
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

asio::awaitable<void> serve_connection(ServingState& state, asio::ip::tcp::socket socket) {
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    state.track(stream);
    if (state.open_sockets >= MAX_CONNECTIONS && !state.evict_waiting()) {
        // Answered before its request is read: the client reads why instead of a silent close.
        co_await write_response(*stream, refuse(CONNECTIONS_IN_ALL), 11, false, false, state.timeouts.write);
        boost::system::error_code ignored;
        stream->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
        if (!state.stopping) co_await discard_input(*stream);
        stream->socket().close(ignored);
        co_return;
    }
    ++state.open_sockets;
    const std::uint64_t number = ++state.accepted;
    state.waiting_for_first_request.emplace(number, stream);
    struct Counted {
        ServingState& state;
        std::uint64_t number;
        ~Counted() {
            --state.open_sockets;
            state.waiting_for_first_request.erase(number);
        }
    } counted{state, number};
    Connection connection(state.timeouts, stream);
    PeerCounter::Slot peer_slot;  // this socket, counted against the peer of its latest request
    boost::system::error_code peer_ec;
    const auto peer = stream->socket().remote_endpoint(peer_ec).address();
    bool first_request = true;
    bool unread_input = false;  // the last reply was sent before its request had been read whole

    while (!state.stopping) {
        bhttp::request_parser<bhttp::buffer_body> parser;
        parser.header_limit(HEADER_LIMIT);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // routes enforce their own
        stream->expires_after(first_request ? state.timeouts.header : state.timeouts.keep_alive_idle);
        first_request = false;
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

        state.waiting_for_first_request.erase(number);
        const auto& header = parser.get();
        const bool head_only = header.method() == bhttp::verb::head;
        bool keep_alive = header.keep_alive();
        Response response;
        bool body_unread = !parser.is_done();
        const auto target = parse_target(std::string_view(header.target().data(), header.target().size()));
        auto verdict = state.trust.check(header, peer);
        if (!verdict.refusal && peer_slot.peer() != verdict.visitor.peer) {
            // Through the tunnel's connector one socket carries many visitors' requests in turn.
            peer_slot = {};
            auto taken = state.connections.take(verdict.visitor.peer);
            if (taken.refusal) {
                verdict.refusal = std::move(taken.refusal);
                keep_alive = false;
            } else {
                peer_slot = std::move(taken.slot);
            }
        }

        if (verdict.refusal) {
            response = std::move(*verdict.refusal);
        } else if (!target) {
            response = Response::detail(400, "Bad Request");
            keep_alive = false;
        } else if (const auto problem = framing_problem(header, parser.chunked())) {
            // Where this body ends is unknown, so nothing after this header can be read as a request.
            response = Response::detail(400, std::string(*problem));
            keep_alive = false;
        } else if (beast::websocket::is_upgrade(header)) {
            const auto* handler = state.router.find_websocket(target->path);
            auto channel =
                handler != nullptr ? state.live_channels.take(verdict.visitor.peer) : PeerCounter::Taken{};
            if (handler == nullptr) {
                response = Response::detail(404, "Not Found");
            } else if (channel.refusal) {
                response = std::move(*channel.refusal);
            } else {
                co_await serve_websocket(state, std::move(*stream), parser.release(), *handler,
                                         std::move(verdict.visitor));
                co_return;
            }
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
        if (state.stopping) keep_alive = false;
        const bool written = co_await write_response(*stream, std::move(response), header.version(),
                                                     keep_alive, head_only, state.timeouts.write);
        if (!written || !keep_alive) break;
    }
    boost::system::error_code ignored;
    stream->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (unread_input && !state.stopping) co_await discard_input(*stream);
    stream->socket().close(ignored);
}

}  // namespace vyrel::http
