#include "server/body_budget.hpp"

#include <algorithm>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

namespace vyrel::http {

namespace asio = boost::asio;

BodyBudget::Share& BodyBudget::Share::operator=(Share&& other) noexcept {
    if (this != &other) {
        release();
        budget_ = std::exchange(other.budget_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

void BodyBudget::Share::release() {
    if (budget_ != nullptr) std::exchange(budget_, nullptr)->give_back(std::exchange(bytes_, 0));
}

asio::awaitable<BodyBudget::Share> BodyBudget::take(std::size_t bytes) {
    if (!executor_) executor_ = co_await asio::this_coro::executor;
    bytes = std::min(bytes, limit_);
    if (open_ || (waiting_.empty() && used_ + bytes <= limit_)) {
        used_ += bytes;
        co_return Share(this, bytes);
    }
    // Counted in by give_back when its turn comes.
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this, bytes](auto handler) {
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            waiting_.push_back({bytes, [shared] { std::move (*shared)(); }});
        },
        asio::use_awaitable);
    co_return Share(this, bytes);
}

void BodyBudget::give_back(std::size_t bytes) {
    used_ -= std::min(bytes, used_);
    while (!waiting_.empty() && (open_ || used_ + waiting_.front().bytes <= limit_)) {
        used_ += waiting_.front().bytes;
        asio::post(executor_, std::move(waiting_.front().resume));
        waiting_.pop_front();
    }
}

bool BodyBudget::release_due() {
    const auto now = std::chrono::steady_clock::now();
    if (used_ != 0 || now - released_at_ < RELEASE_PAUSE) return false;
    released_at_ = now;
    return true;
}

void BodyBudget::open_all() {
    open_ = true;
    while (!waiting_.empty()) {
        used_ += waiting_.front().bytes;
        asio::post(executor_, std::move(waiting_.front().resume));
        waiting_.pop_front();
    }
}

}  // namespace vyrel::http
