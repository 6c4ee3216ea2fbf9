#pragma once
// The HTTP/1.1 and WebSocket server: one io_context, one thread, a coroutine per connection.
//
// The server listens, accepts and hands each socket to serve_connection (server/connection.hpp),
// which routes its requests through the Router (server/router.hpp). A stop closes at once every
// connection that is not answering a request, lets the others reply for the stop grace at most, then
// closes what is left.
#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "server/connection.hpp"

namespace vyrel::http {

class RequestTrust;
class Router;

struct ServerHooks {
    // Runs on the server thread before the first request is served.
    std::function<void()> on_start;
    // Runs on the server thread after serving has stopped, on an orderly stop only.
    std::function<void()> on_stop;
    // Runs on the server thread right after on_start, with the loop, for work that lives on it (timers).
    std::function<void(asio::io_context&)> on_loop_start;
    // Runs on the server thread once the loop has stopped (whatever stopped it): the loop's timers will
    // not fire any more.
    std::function<void()> on_loop_end;
};

class HttpServer {
  public:
    HttpServer(const Router& router, const RequestTrust& trust, ServerHooks hooks,
               const ServerLimits& limits);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds and listens; throws std::system_error naming the step that failed, its code in the
    // platform's category (so `e.code() == std::errc::address_in_use` for a port another program
    // holds). Call before run().
    void listen(const std::string& host, std::uint16_t port);
    std::uint16_t port() const;

    // Runs the start hook, serves until stop is requested, runs the stop hook and returns.
    void run();
    // Safe from any thread, any number of times. The loop ends the limits' stop grace later at the latest.
    void request_stop();

    asio::io_context& io_context() { return io_context_; }

  private:
    asio::awaitable<void> accept_loop();
    void serve(asio::ip::tcp::socket socket);
    // Closes what is still open, runs the stop hook and ends the loop.
    void finish_stop_();

    ServerHooks hooks_;
    ServingState serving_;
    bool started_ = false;
    // Declared after the state that connection coroutines use: frames it destroys may still touch it.
    asio::io_context io_context_;
    std::optional<asio::ip::tcp::acceptor> acceptor_;
};

}  // namespace vyrel::http
