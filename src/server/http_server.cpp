#include "server/http_server.hpp"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/file.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/file_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <system_error>
#include <tuple>

#include "base/log.hpp"
#include "core/utf8_path.hpp"
#include "server/request_head.hpp"

namespace vyrel::http {
namespace {

constexpr auto as_result = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t HEADER_LIMIT = 16 * 1024;
constexpr std::size_t LARGE_BODY_BUFFER = 1024 * 1024;
constexpr std::size_t WEBSOCKET_MESSAGE_LIMIT = 64 * 1024;
constexpr auto LINGER_TIME = std::chrono::seconds(5);

bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

constexpr std::string_view MALFORMED_BODY = "The request body is malformed";

// The parser's verdict on what the client sent, as opposed to the connection ending or failing.
bool is_protocol_error(const beast::error_code& ec) {
    return ec.category() == bhttp::make_error_code(bhttp::error::bad_target).category() &&
           ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message;
}

// Logs an exception that escaped a detached coroutine instead of letting it vanish.
void log_escaped(std::exception_ptr error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log_line("Vyrel Server", std::string("Connection error: ") + e.what());
    } catch (...) {
        log_line("Vyrel Server", "Connection error: unknown failure");
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------------
// Response

Response Response::json(const nlohmann::ordered_json& value, unsigned status) {
    Response response;
    response.status = status;
    response.content_type = "application/json";
    response.body = value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    return response;
}

Response Response::text(unsigned status, std::string body, std::string content_type) {
    Response response;
    response.status = status;
    response.content_type = std::move(content_type);
    response.body = std::move(body);
    return response;
}

Response Response::from_file(std::filesystem::path path, std::string content_type) {
    Response response;
    response.content_type = std::move(content_type);
    response.file = std::move(path);
    return response;
}

Response Response::detail(unsigned status, std::string_view text) {
    nlohmann::ordered_json body;
    body["detail"] = text;
    return json(body, status);
}

// ---------------------------------------------------------------------------------------------------
// Connection: the socket and read buffer that one client's requests share.

class Connection {
  public:
    Connection(HttpServer& server, std::shared_ptr<beast::tcp_stream> stream)
        : server(server), stream(std::move(stream)) {}

    HttpServer& server;
    std::shared_ptr<beast::tcp_stream> stream;
    beast::flat_buffer buffer;
};

// ---------------------------------------------------------------------------------------------------
// Request

Request::Request(Connection& connection, bhttp::request_parser<bhttp::buffer_body>& parser, std::string path,
                 std::multimap<std::string, std::string> query, std::uint64_t body_limit)
    : connection_(connection),
      parser_(parser),
      path_(std::move(path)),
      query_(std::move(query)),
      body_limit_(body_limit) {
    if (!parser_.is_done() && !parser_.chunked()) {
        if (const auto remaining = parser_.content_length_remaining()) declared_remaining_ = *remaining;
    }
}

bhttp::verb Request::method() const { return parser_.get().method(); }

bool Request::body_finished() const {
    return parser_.is_done() || (declared_remaining_ && *declared_remaining_ == 0);
}

const std::string* Request::query(std::string_view key) const {
    const auto [first, last] = query_.equal_range(std::string(key));
    if (first == last) return nullptr;
    return &std::prev(last)->second;
}

std::string_view Request::header(std::string_view name) const {
    const auto& fields = parser_.get();
    const auto found = fields.find(beast::string_view(name.data(), name.size()));
    if (found == fields.end()) return {};
    const auto value = found->value();
    return {value.data(), value.size()};
}

asio::awaitable<void> Request::send_continue_if_expected() {
    if (continue_sent_) co_return;
    continue_sent_ = true;
    if (!iequals(header("expect"), "100-continue") || parser_.is_done()) co_return;
    static constexpr std::string_view CONTINUE = "HTTP/1.1 100 Continue\r\n\r\n";
    connection_.stream->expires_after(connection_.server.timeouts().write);
    co_await asio::async_write(*connection_.stream, asio::buffer(CONTINUE.data(), CONTINUE.size()),
                               as_result);
}

asio::awaitable<std::size_t> Request::read_body(std::span<char> into) {
    if (body_state_ != BodyState::reading || into.empty()) co_return 0;
    co_await send_continue_if_expected();
    if (declared_remaining_) co_return co_await read_declared_length_piece(into);
    auto& stream = *connection_.stream;
    auto& body = parser_.get().body();
    for (;;) {
        if (parser_.is_done()) {
            body_state_ = BodyState::complete;
            co_return 0;
        }
        body.data = into.data();
        body.size = into.size();
        body.more = true;
        stream.expires_after(connection_.server.timeouts().body_idle);
        auto [ec, unused] = co_await bhttp::async_read_some(stream, connection_.buffer, parser_, as_result);
        const std::size_t received = into.size() - body.size;
        body.data = nullptr;
        body.size = 0;
        if (ec == bhttp::error::need_buffer) ec = {};
        body_received_ += received;
        if (body_received_ > body_limit_) {
            body_state_ = BodyState::too_large;
            co_return 0;
        }
        if (ec) {
            // Whatever arrived before the break still counts; the next read reports the end.
            body_state_ = is_protocol_error(ec) ? BodyState::malformed : BodyState::client_gone;
            co_return received;
        }
        if (received > 0) co_return received;
    }
}

// Beast's parser receives at most 64 KiB per call into the connection buffer and copies it out from
// there. A body whose length the header declared needs no parsing, so it goes from the socket straight
// into the caller's buffer: one receive takes whatever has arrived, up to the buffer's size. What came
// with the header is taken from the connection buffer first; bytes past the body stay there for the
// next request.
asio::awaitable<std::size_t> Request::read_declared_length_piece(std::span<char> into) {
    auto& remaining = *declared_remaining_;
    if (remaining == 0) {
        body_state_ = BodyState::complete;
        co_return 0;
    }
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(into.size(), remaining));
    auto& buffer = connection_.buffer;
    std::size_t received = 0;
    boost::system::error_code ec;
    if (buffer.size() > 0) {
        received = asio::buffer_copy(asio::buffer(into.data(), want), buffer.data());
        buffer.consume(received);
    } else {
        auto& stream = *connection_.stream;
        stream.expires_after(connection_.server.timeouts().body_idle);
        std::tie(ec, received) = co_await stream.async_read_some(asio::buffer(into.data(), want), as_result);
    }
    remaining -= received;
    body_received_ += received;
    if (body_received_ > body_limit_) {
        body_state_ = BodyState::too_large;
        co_return 0;
    }
    if (ec) {
        // Whatever arrived before the break still counts; the next read reports the end.
        body_state_ = BodyState::client_gone;
        co_return received;
    }
    if (remaining == 0) body_state_ = BodyState::complete;
    co_return received;
}

asio::awaitable<Form> Request::read_form(const MultipartLimits& limits) {
    const auto boundary = multipart_boundary(header("content-type"));
    if (!boundary) throw HttpError(400, "The request body is not a multipart form with a valid boundary");
    MultipartParser parser(*boundary, limits, std::filesystem::temp_directory_path());
    std::vector<char> chunk(LARGE_BODY_BUFFER);
    for (;;) {
        const std::size_t n = co_await read_body(chunk);
        if (n == 0) break;
        try {
            parser.feed(std::string_view(chunk.data(), n));
        } catch (const MultipartError& e) {
            throw HttpError(400, std::string("Malformed multipart form: ") + e.what());
        }
    }
    switch (body_state_) {
        case BodyState::too_large:
            throw HttpError(413, "The request body is too large");
        case BodyState::client_gone:
            throw HttpError(400, "The form ended before it was complete");
        case BodyState::malformed:
            throw HttpError(400, std::string(MALFORMED_BODY));
        default:
            break;
    }
    try {
        co_return parser.finish();
    } catch (const MultipartError& e) {
        throw HttpError(400, std::string("Malformed multipart form: ") + e.what());
    }
}

// ---------------------------------------------------------------------------------------------------
// WebSocketConnection

WebSocketConnection::WebSocketConnection(Stream stream, std::chrono::steady_clock::duration send_timeout)
    : stream_(std::move(stream)), send_timeout_(send_timeout) {
    stream_.text(true);
}

asio::awaitable<bool> WebSocketConnection::send_text(std::string message) {
    auto self = shared_from_this();
    if (!open_) co_return false;
    // Beast allows one write in flight: senders queue up and each hands the turn to the next.
    auto turn =
        std::make_shared<asio::steady_timer>(stream_.get_executor(), asio::steady_timer::time_point::max());
    queue_.push_back(turn);
    if (queue_.size() > 1) co_await turn->async_wait(as_result);
    bool written = false;
    if (open_) {
        asio::steady_timer guard(stream_.get_executor());
        guard.expires_after(send_timeout_);
        guard.async_wait([weak = weak_from_this()](const boost::system::error_code& ec) {
            if (ec) return;
            if (auto connection = weak.lock()) connection->abort();
        });
        auto [ec, unused] = co_await stream_.async_write(asio::buffer(message), as_result);
        guard.cancel();
        written = !ec;
        if (ec) abort();
    }
    queue_.pop_front();
    if (!queue_.empty()) queue_.front()->cancel();
    co_return written;
}

asio::awaitable<std::optional<std::string>> WebSocketConnection::receive() {
    auto self = shared_from_this();
    if (!open_) co_return std::nullopt;
    beast::flat_buffer buffer;
    auto [ec, unused] = co_await stream_.async_read(buffer, as_result);
    if (ec) {
        abort();
        co_return std::nullopt;
    }
    co_return beast::buffers_to_string(buffer.data());
}

void WebSocketConnection::abort() {
    if (!open_) return;
    open_ = false;
    boost::system::error_code ignored;
    beast::get_lowest_layer(stream_).socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    beast::get_lowest_layer(stream_).socket().close(ignored);
}

// ---------------------------------------------------------------------------------------------------
// Router

void Router::add(bhttp::verb method, std::string path, Handler handler, RouteOptions options) {
    routes_.push_back({method, std::move(path), std::move(handler), options});
}

void Router::mount(std::string prefix, Handler handler) {
    mounts_.emplace_back(std::move(prefix), std::move(handler));
}

void Router::add_prefix(bhttp::verb method, std::string prefix, Handler handler, RouteOptions options) {
    prefix_routes_.push_back({method, std::move(prefix), std::move(handler), options});
}

void Router::add_websocket(std::string path, WebSocketHandler handler) {
    websockets_.emplace(std::move(path), std::move(handler));
}

Router::Match Router::find(bhttp::verb method, const std::string& path) const {
    Match match;
    const auto accepts = [method](bhttp::verb route_method) {
        return method == route_method || (method == bhttp::verb::head && route_method == bhttp::verb::get);
    };
    for (const auto& route : routes_) {
        if (route.path != path) continue;
        if (accepts(route.method)) {
            match.handler = &route.handler;
            match.options = route.options;
            return match;
        }
        match.path_known = true;
        if (!match.allowed.empty()) match.allowed += ", ";
        match.allowed += std::string(bhttp::to_string(route.method));
    }
    if (match.path_known) return match;
    const auto allow = [&match](std::string_view methods) {
        match.path_known = true;
        if (match.allowed.find(methods) != std::string::npos) return;
        if (!match.allowed.empty()) match.allowed += ", ";
        match.allowed += methods;
    };
    for (const auto& route : prefix_routes_) {
        if (path.size() <= route.path.size() || !path.starts_with(route.path)) continue;
        if (accepts(route.method)) {
            match.handler = &route.handler;
            match.options = route.options;
            match.path_known = false;
            match.allowed.clear();
            return match;
        }
        allow(std::string(bhttp::to_string(route.method)));
    }
    for (const auto& [prefix, handler] : mounts_) {
        if (!path.starts_with(prefix)) continue;
        if (accepts(bhttp::verb::get)) {
            match.handler = &handler;
            match.path_known = false;
            match.allowed.clear();
            return match;
        }
        allow("GET, HEAD");
        break;
    }
    if (match.path_known) return match;
    if (websockets_.contains(path)) {
        match.path_known = true;
        match.allowed = "GET";
    }
    return match;
}

const WebSocketHandler* Router::find_websocket(const std::string& path) const {
    const auto found = websockets_.find(path);
    return found == websockets_.end() ? nullptr : &found->second;
}

// ---------------------------------------------------------------------------------------------------
// HttpServer

namespace {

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

}  // namespace

HttpServer::HttpServer(const Router& router, ServerHooks hooks, ServerTimeouts timeouts)
    : router_(router), hooks_(std::move(hooks)), timeouts_(timeouts) {}

HttpServer::~HttpServer() = default;

void HttpServer::listen(const std::string& host, std::uint16_t port) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) throw std::system_error(ec, "invalid listening address '" + host + "'");
    const asio::ip::tcp::endpoint endpoint(address, port);
    asio::ip::tcp::acceptor acceptor(io_context_);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) throw std::system_error(ec, "open");
#ifndef _WIN32
    // On Windows SO_REUSEADDR would let us share a port another program listens on.
    acceptor.set_option(asio::socket_base::reuse_address(true), ec);
#endif
    acceptor.bind(endpoint, ec);
    if (ec) throw std::system_error(ec, "bind");
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw std::system_error(ec, "listen");
    acceptor_.emplace(std::move(acceptor));
}

std::uint16_t HttpServer::port() const { return acceptor_ ? acceptor_->local_endpoint().port() : 0; }

void HttpServer::run() {
    if (!acceptor_) throw std::logic_error("HttpServer::run called before listen");
    started_ = true;
    if (hooks_.on_start) {
        try {
            hooks_.on_start();
        } catch (const std::exception& e) {
            log_line("Vyrel Server", std::string("Start hook failed: ") + e.what());
        }
    }
    if (hooks_.on_loop_start) {
        try {
            hooks_.on_loop_start(io_context_);
        } catch (const std::exception& e) {
            log_line("Vyrel Server", std::string("Start hook failed: ") + e.what());
        }
    }
    asio::co_spawn(io_context_, accept_loop(), log_escaped);
    io_context_.run();
}

void HttpServer::request_stop() {
    asio::post(io_context_, [this] {
        if (stopping_) return;
        stop_serving();
        if (started_ && hooks_.on_stop) {
            try {
                hooks_.on_stop();
            } catch (const std::exception& e) {
                log_line("Vyrel Server", std::string("Stop hook failed: ") + e.what());
            }
        }
        io_context_.stop();
    });
}

void HttpServer::stop_serving() {
    stopping_ = true;
    boost::system::error_code ignored;
    if (acceptor_) acceptor_->close(ignored);
    for (const auto& weak : streams_) {
        if (auto stream = weak.lock()) {
            stream->socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
            stream->socket().close(ignored);
        }
    }
    for (const auto& weak : websockets_) {
        if (auto connection = weak.lock()) connection->abort();
    }
}

asio::awaitable<void> HttpServer::accept_loop() {
    while (!stopping_) {
        auto [ec, socket] = co_await acceptor_->async_accept(as_result);
        if (stopping_) co_return;
        if (ec) {
            // Out of descriptors and the like: back off briefly instead of spinning.
            asio::steady_timer pause(io_context_, std::chrono::milliseconds(100));
            co_await pause.async_wait(as_result);
            continue;
        }
        boost::system::error_code ignored;
        socket.set_option(asio::ip::tcp::no_delay(true), ignored);
        asio::co_spawn(io_context_, serve(std::move(socket)), log_escaped);
    }
}

asio::awaitable<void> HttpServer::serve(asio::ip::tcp::socket socket) {
    auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
    std::erase_if(streams_, [](const auto& weak) { return weak.expired(); });
    streams_.push_back(stream);
    Connection connection(*this, stream);
    bool first_request = true;
    bool unread_input = false;  // the last reply was sent before its request had been read whole

    while (!stopping_) {
        bhttp::request_parser<bhttp::buffer_body> parser;
        parser.header_limit(HEADER_LIMIT);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // routes enforce their own
        stream->expires_after(first_request ? timeouts_.header : timeouts_.keep_alive_idle);
        first_request = false;
        auto [read_ec, unused] =
            co_await bhttp::async_read_header(*stream, connection.buffer, parser, as_result);
        if (read_ec) {
            if (is_protocol_error(read_ec)) {
                co_await write_response(*stream, error_for_header_failure(read_ec), 11, false, false,
                                        timeouts_.write);
                unread_input = true;
            }
            break;
        }

        const auto& header = parser.get();
        const bool head_only = header.method() == bhttp::verb::head;
        bool keep_alive = header.keep_alive();
        Response response;
        bool body_unread = !parser.is_done();
        const auto target = parse_target(std::string_view(header.target().data(), header.target().size()));

        if (!target) {
            response = Response::detail(400, "Bad Request");
            keep_alive = false;
        } else if (const auto problem = framing_problem(header, parser.chunked())) {
            // Where this body ends is unknown, so nothing after this header can be read as a request.
            response = Response::detail(400, std::string(*problem));
            keep_alive = false;
        } else if (beast::websocket::is_upgrade(header)) {
            if (const auto* handler = router_.find_websocket(target->path)) {
                co_await serve_websocket(std::move(*stream), parser.release(), *handler);
                co_return;
            }
            response = Response::detail(404, "Not Found");
        } else {
            const auto match = router_.find(header.method(), target->path);
            if (!match.handler) {
                response = match.path_known ? Response::detail(405, "Method Not Allowed")
                                            : Response::detail(404, "Not Found");
                if (match.path_known) response.headers.emplace_back("Allow", match.allowed);
            } else if (const auto length = parser.content_length();
                       length && *length > match.options.max_body_bytes) {
                response = Response::detail(413, "The request body is too large");
            } else {
                // Chunked bodies go through the parser, which reads up to 64 KiB at a time when the
                // buffer has room; a small buffer would make it read in small pieces.
                if (match.options.streams_large_bodies && connection.buffer.capacity() < LARGE_BODY_BUFFER) {
                    connection.buffer.reserve(LARGE_BODY_BUFFER);
                }
                Request request(connection, parser, target->path, target->query,
                                match.options.max_body_bytes);
                try {
                    response = co_await (*match.handler)(request);
                } catch (const HttpError& e) {
                    response = Response::detail(e.status(), e.what());
                } catch (const std::exception& e) {
                    log_line("Vyrel Server", std::string(bhttp::to_string(header.method())) + " " +
                                                 target->path + ": " + e.what());
                    response = Response::detail(500, "Internal Server Error");
                }
                if (request.body_state() == Request::BodyState::client_gone) break;
                if (request.body_state() == Request::BodyState::too_large && response.status < 400) {
                    response = Response::detail(413, "The request body is too large");
                }
                if (request.body_state() == Request::BodyState::malformed) {
                    response = Response::detail(400, MALFORMED_BODY);
                }
                body_unread = !request.body_finished();
            }
        }
        // A body left unread would be taken for the next request: such a connection ends here.
        if (body_unread) {
            keep_alive = false;
            unread_input = true;
        }
        if (stopping_) keep_alive = false;
        const bool written = co_await write_response(*stream, std::move(response), header.version(),
                                                     keep_alive, head_only, timeouts_.write);
        if (!written || !keep_alive) break;
    }
    boost::system::error_code ignored;
    stream->socket().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
    if (unread_input && !stopping_) co_await discard_input(*stream);
    stream->socket().close(ignored);
}

asio::awaitable<void> HttpServer::serve_websocket(beast::tcp_stream stream,
                                                  bhttp::request<bhttp::buffer_body> request,
                                                  const WebSocketHandler& handler) {
    stream.expires_never();
    WebSocketConnection::Stream websocket(std::move(stream));
    beast::websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = timeouts_.header;
    timeout.idle_timeout = timeouts_.websocket_idle;
    timeout.keep_alive_pings = true;  // a phone that vanished without a goodbye is noticed
    websocket.set_option(timeout);
    websocket.read_message_max(WEBSOCKET_MESSAGE_LIMIT);
    auto [ec] = co_await websocket.async_accept(request, as_result);
    if (ec) co_return;
    auto connection = std::make_shared<WebSocketConnection>(std::move(websocket), timeouts_.websocket_send);
    std::erase_if(websockets_, [](const auto& weak) { return weak.expired(); });
    websockets_.push_back(connection);
    if (stopping_) connection->abort();
    try {
        co_await handler(connection);
    } catch (const std::exception& e) {
        log_line("Vyrel Server", std::string("WebSocket handler failed: ") + e.what());
    }
    connection->abort();
}

}  // namespace vyrel::http
