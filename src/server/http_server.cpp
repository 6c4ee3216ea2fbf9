#include "server/http_server.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "base/log.hpp"
#include "platform/listening_socket.hpp"

namespace vyrel::http {
namespace {

// Logs an exception that escaped a detached coroutine instead of letting it vanish.
void log_escaped(const std::exception_ptr& error) {
    if (!error) return;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        log_line("Vyrel Server", std::string("Connection error: ") + e.what());
    } catch (...) {
        log_line("Vyrel Server", "Connection error: unknown failure");
    }
}

// A failed call on the listening socket. Its number is the system's, described by the platform:
// Boost's own text for it is "Unknown error (10048)" where Windows has no words (Wine).
[[noreturn]] void throw_listen_error(const boost::system::error_code& ec, const char* step) {
    if (ec.category() == boost::system::system_category())
        throw std::system_error(platform::socket_error(ec.value()), step);
    throw std::system_error(ec, step);
}

}  // namespace

HttpServer::HttpServer(const Router& router, const RequestTrust& trust, ServerHooks hooks,
                       const ServerLimits& limits)
    : hooks_(std::move(hooks)), serving_(router, trust, limits) {}

HttpServer::~HttpServer() = default;

void HttpServer::listen(const std::string& host, std::uint16_t port) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) throw std::system_error(ec, "invalid listening address '" + host + "'");
    const asio::ip::tcp::endpoint endpoint(address, port);
    asio::ip::tcp::acceptor acceptor(io_context_);
    acceptor.open(endpoint.protocol(), ec);
    if (ec) throw_listen_error(ec, "open");
    if (platform::listener_reuses_address()) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    acceptor.bind(endpoint, ec);
    if (ec) throw_listen_error(ec, "bind");
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) throw_listen_error(ec, "listen");
    acceptor.non_blocking(true, ec);  // so that accept_loop can take the waiting connections at once
    if (ec) throw_listen_error(ec, "listen");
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
    if (hooks_.on_loop_end) hooks_.on_loop_end();
}

namespace {

constexpr std::chrono::milliseconds STOP_DRAIN{300};

}  // namespace

void HttpServer::request_stop() {
    asio::post(io_context_, [this] {
        if (serving_.stopping) return;
        boost::system::error_code ignored;
        if (acceptor_) acceptor_->close(ignored);
        // The requests being answered (an upload still arriving, a file being finished) get their
        // replies, for the stop grace at most; everything else closes now.
        auto grace = std::make_shared<asio::steady_timer>(io_context_, serving_.limits.stop_grace);
        grace->async_wait([this, grace](const boost::system::error_code&) { finish_stop_(); });
        serving_.on_all_answered = [grace] { grace->cancel(); };
        serving_.close_idle();
    });
}

void HttpServer::finish_stop_() {
    const bool cutting_off = serving_.answering();
    if (cutting_off)
        log_line(
            "Vyrel Server",
            "Requests still unanswered after " +
                std::to_string(
                    std::chrono::duration_cast<std::chrono::seconds>(serving_.limits.stop_grace).count()) +
                " s are cut off.");
    serving_.on_all_answered = nullptr;
    serving_.close_all();
    if (started_ && hooks_.on_stop) {
        try {
            hooks_.on_stop();
        } catch (const std::exception& e) {
            log_line("Vyrel Server", std::string("Stop hook failed: ") + e.what());
        }
    }
    if (!cutting_off) {
        io_context_.stop();
        return;
    }
    // A moment for the connections just closed to end their saves as failed ones (their work files
    // deleted) before the loop stops.
    auto drain = std::make_shared<asio::steady_timer>(io_context_, STOP_DRAIN);
    drain->async_wait([this, drain](const boost::system::error_code&) { io_context_.stop(); });
}

asio::awaitable<void> HttpServer::accept_loop() {
    while (!serving_.stopping) {
        auto [ec, socket] = co_await acceptor_->async_accept(as_result);
        if (serving_.stopping) co_return;
        if (ec) {
            // Out of descriptors and the like: back off briefly instead of spinning.
            asio::steady_timer pause(io_context_, std::chrono::milliseconds(100));
            co_await pause.async_wait(as_result);
            continue;
        }
        serve(std::move(socket));
        // Every connection already waiting is taken now: an accept that went back to the loop would
        // get its turn only after every busy connection's next step, so under a crowd of uploads a
        // new client would wait long just to be accepted.
        for (;;) {
            asio::ip::tcp::socket waiting(io_context_);
            acceptor_->accept(waiting, ec);
            if (ec) break;  // would_block: no one else is waiting
            serve(std::move(waiting));
        }
    }
}

void HttpServer::serve(asio::ip::tcp::socket socket) {
    boost::system::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    asio::co_spawn(io_context_, serve_connection(serving_, std::move(socket)), log_escaped);
}

}  // namespace vyrel::http
