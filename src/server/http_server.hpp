#pragma once
// The HTTP/1.1 and WebSocket server: one io_context, one thread, a coroutine per connection.
//
// A connection reads one request header at a time, finds its route, hands the handler a Request
// whose body is read on demand, writes the handler's Response and keeps the connection alive.
// WebSocket upgrades become WebSocketConnection objects with a queued, time-limited send.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/multipart.hpp"

namespace vyrel::http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;

// What a handler answers: a small body held in memory, or a file streamed from disk.
struct Response {
    unsigned status = 200;
    std::string content_type;
    std::string body;
    std::optional<std::filesystem::path> file;
    std::vector<std::pair<std::string, std::string>> headers;

    static Response json(const nlohmann::ordered_json& value, unsigned status = 200);
    static Response text(unsigned status, std::string body,
                         std::string content_type = "text/plain; charset=utf-8");
    static Response from_file(std::filesystem::path path, std::string content_type);
    // {"detail": text}, the form every error reply takes.
    static Response detail(unsigned status, std::string_view text);
};

class Connection;

// One request while its handler runs. Headers and query are parsed; the body is pulled on demand.
class Request {
  public:
    Request(Connection& connection, bhttp::request_parser<bhttp::buffer_body>& parser, std::string path,
            std::multimap<std::string, std::string> query, std::uint64_t body_limit);

    bhttp::verb method() const;
    // The percent-decoded path, without the query.
    const std::string& path() const { return path_; }
    // The last value given for `key`, decoded; nullptr when absent.
    const std::string* query(std::string_view key) const;
    // Case-insensitive; empty when absent.
    std::string_view header(std::string_view name) const;

    // Reads the next piece of the body into `into`: what has arrived, at most into.size(). 0 means the
    // body ended, the client went away, the body broke the route's size limit or its framing (chunked
    // coding) was malformed; which of these is told by body_state(). A malformed body is answered 400
    // whatever the handler replies.
    asio::awaitable<std::size_t> read_body(std::span<char> into);

    enum class BodyState { reading, complete, client_gone, too_large, malformed };
    BodyState body_state() const { return body_state_; }
    bool body_complete() const { return body_state_ == BodyState::complete; }
    // Every byte of the body has been read (a request without a body has none to read).
    bool body_finished() const;

    // Parses the whole body as multipart/form-data into temporary storage. Throws BadRequest for a
    // body that is not a well-formed form, or one that ended early.
    asio::awaitable<Form> read_form(const MultipartLimits& limits = {});

  private:
    asio::awaitable<void> send_continue_if_expected();
    asio::awaitable<std::size_t> read_declared_length_piece(std::span<char> into);

    Connection& connection_;
    bhttp::request_parser<bhttp::buffer_body>& parser_;
    std::string path_;
    std::multimap<std::string, std::string> query_;
    std::uint64_t body_limit_;
    std::uint64_t body_received_ = 0;
    BodyState body_state_ = BodyState::reading;
    bool continue_sent_ = false;
    // A body of declared length is read here rather than by the parser; the bytes still to come.
    std::optional<std::uint64_t> declared_remaining_;
};

// Thrown by handlers (and read_form) for a request the client got wrong: answered with its status and
// {"detail": what()}, and not logged as a server fault.
class HttpError : public std::runtime_error {
  public:
    HttpError(unsigned status, const std::string& message) : std::runtime_error(message), status_(status) {}
    unsigned status() const { return status_; }

  private:
    unsigned status_;
};

// One accepted WebSocket. Sends are queued (one write in flight) and time-limited; a send that
// fails or stalls closes the connection.
class WebSocketConnection : public std::enable_shared_from_this<WebSocketConnection> {
  public:
    using Stream = beast::websocket::stream<beast::tcp_stream>;
    WebSocketConnection(Stream stream, std::chrono::steady_clock::duration send_timeout);

    // True when the whole message was written.
    asio::awaitable<bool> send_text(std::string message);
    // The next message from the peer; nullopt once the connection is closed or failed.
    asio::awaitable<std::optional<std::string>> receive();
    // Closes the underlying socket at once; pending operations end with an error.
    void abort();
    bool is_open() const { return open_; }
    // The server loop's executor, for work that belongs with this connection.
    asio::any_io_executor executor() { return stream_.get_executor(); }

  private:
    Stream stream_;
    std::chrono::steady_clock::duration send_timeout_;
    std::deque<std::shared_ptr<asio::steady_timer>> queue_;  // senders in line; the front one writes
    bool open_ = true;
};

using Handler = std::function<asio::awaitable<Response>(Request&)>;
using WebSocketHandler = std::function<asio::awaitable<void>(std::shared_ptr<WebSocketConnection>)>;

inline constexpr std::uint64_t SMALL_BODY_LIMIT = 64 * 1024;
inline constexpr std::uint64_t UNLIMITED_BODY = std::numeric_limits<std::uint64_t>::max();

struct RouteOptions {
    std::uint64_t max_body_bytes = SMALL_BODY_LIMIT;
    // Large bodies read faster through a bigger connection buffer.
    bool streams_large_bodies = false;
};

// Method + exact path routes, path-prefix mounts and WebSocket paths.
class Router {
  public:
    void add(bhttp::verb method, std::string path, Handler handler, RouteOptions options = {});
    // Every GET (and HEAD) below `prefix` (which ends with "/"); the handler sees the full path.
    void mount(std::string prefix, Handler handler);
    // Every request of `method` whose path starts with `prefix` and goes on past it: the way to give a
    // route path parameters, which the handler reads from the full path. Exact routes win over it.
    void add_prefix(bhttp::verb method, std::string prefix, Handler handler, RouteOptions options = {});
    void add_websocket(std::string path, WebSocketHandler handler);

    struct Match {
        const Handler* handler = nullptr;
        RouteOptions options;
        bool path_known = false;  // some route has this path, under another method
        std::string allowed;      // the Allow header for a 405
    };
    Match find(bhttp::verb method, const std::string& path) const;
    const WebSocketHandler* find_websocket(const std::string& path) const;

  private:
    struct Route {
        bhttp::verb method;
        std::string path;
        Handler handler;
        RouteOptions options;
    };
    std::vector<Route> routes_;
    std::vector<Route> prefix_routes_;
    std::vector<std::pair<std::string, Handler>> mounts_;
    std::map<std::string, WebSocketHandler> websockets_;
};

struct ServerHooks {
    // Runs on the server thread before the first request is served.
    std::function<void()> on_start;
    // Runs on the server thread after serving has stopped, on an orderly stop only.
    std::function<void()> on_stop;
    // Runs on the server thread right after on_start, with the loop, for work that lives on it (timers).
    std::function<void(asio::io_context&)> on_loop_start;
};

struct ServerTimeouts {
    std::chrono::steady_clock::duration header = std::chrono::seconds(30);
    std::chrono::steady_clock::duration keep_alive_idle = std::chrono::seconds(75);
    std::chrono::steady_clock::duration body_idle = std::chrono::seconds(120);
    std::chrono::steady_clock::duration write = std::chrono::seconds(120);
    std::chrono::steady_clock::duration websocket_send = std::chrono::seconds(10);
    std::chrono::steady_clock::duration websocket_idle = std::chrono::seconds(60);
};

class HttpServer {
  public:
    HttpServer(const Router& router, ServerHooks hooks, ServerTimeouts timeouts = {});
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; throws std::system_error naming what failed. Call before run().
    void listen(const std::string& host, std::uint16_t port);
    std::uint16_t port() const;

    // Runs the start hook, serves until stop is requested, runs the stop hook and returns.
    void run();
    // Safe from any thread, any number of times.
    void request_stop();

    asio::io_context& io_context() { return io_context_; }
    const ServerTimeouts& timeouts() const { return timeouts_; }

  private:
    asio::awaitable<void> accept_loop();
    asio::awaitable<void> serve(asio::ip::tcp::socket socket);
    asio::awaitable<void> serve_websocket(beast::tcp_stream stream,
                                          bhttp::request<bhttp::buffer_body> request,
                                          const WebSocketHandler& handler);
    void stop_serving();

    const Router& router_;
    ServerHooks hooks_;
    ServerTimeouts timeouts_;
    std::vector<std::weak_ptr<beast::tcp_stream>> streams_;
    std::vector<std::weak_ptr<WebSocketConnection>> websockets_;
    bool stopping_ = false;
    bool started_ = false;
    // Declared after the state that connection coroutines use: frames it destroys may still touch it.
    asio::io_context io_context_;
    std::optional<asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace vyrel::http
