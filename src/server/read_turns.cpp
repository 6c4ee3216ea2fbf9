#include "server/read_turns.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>
#include <utility>

namespace vyrel::http {

namespace asio = boost::asio;

asio::awaitable<void> ReadTurns::take() {
    if (!executor_) executor_ = co_await asio::this_coro::executor;
    if (open_) co_return;
    if (busy_ < READ_TURN_SLOTS && waiting_.empty()) {
        ++busy_;
        co_return;
    }
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            waiting_.emplace_back([shared] { std::move (*shared)(); });
        },
        asio::use_awaitable);
}

void ReadTurns::done() {
    if (open_) return;
    asio::post(executor_, [this] { release_slot(); });
}

void ReadTurns::release_slot() {
    if (open_) return;
    if (waiting_.empty()) {
        --busy_;
        return;
    }
    // The slot goes straight to the next in line.
    asio::post(executor_, std::move(waiting_.front()));
    waiting_.pop_front();
}

void ReadTurns::open_all() {
    open_ = true;
    while (!waiting_.empty()) {
        asio::post(executor_, std::move(waiting_.front()));
        waiting_.pop_front();
    }
}

}  // namespace vyrel::http
