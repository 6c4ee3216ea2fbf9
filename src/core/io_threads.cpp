#include "core/io_threads.hpp"

#include <boost/asio/post.hpp>

namespace vyrel {

IoThreads& IoThreads::instance() {
    static auto* threads = new IoThreads(IO_THREAD_COUNT);
    return *threads;
}

void IoThreads::started() {
    std::lock_guard lock(mutex_);
    ++in_flight_;
}

void IoThreads::finished() {
    {
        std::lock_guard lock(mutex_);
        --in_flight_;
    }
    idle_.notify_all();
}

boost::asio::awaitable<void> IoThreads::take_bulk_turn() {
    namespace asio = boost::asio;
    co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
        [this](auto handler) {
            asio::any_io_executor executor = asio::get_associated_executor(handler);
            auto shared = std::make_shared<decltype(handler)>(std::move(handler));
            std::function<void()> resume = [shared] { std::move (*shared)(); };
            std::unique_lock lock(mutex_);
            if (bulk_in_flight_ < BULK_JOBS_IN_FLIGHT && bulk_waiting_.empty()) {
                ++bulk_in_flight_;
                lock.unlock();
                asio::post(executor, std::move(resume));
                return;
            }
            bulk_waiting_.push_back({std::move(executor), std::move(resume)});
        },
        asio::use_awaitable);
}

void IoThreads::end_bulk_turn() {
    BulkWaiter next;
    {
        std::lock_guard lock(mutex_);
        if (bulk_waiting_.empty()) {
            --bulk_in_flight_;
            return;
        }
        next = std::move(bulk_waiting_.front());  // the turn goes straight to the next in line
        bulk_waiting_.pop_front();
    }
    boost::asio::post(next.executor, std::move(next.resume));
}

boost::asio::awaitable<void> StartedJob::wait() {
    namespace asio = boost::asio;
    const std::shared_ptr<State> state = std::exchange(state_, nullptr);
    if (!state->done) {
        co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
            [&state](auto handler) {
                auto shared = std::make_shared<decltype(handler)>(std::move(handler));
                state->resume = [shared] { std::move (*shared)(); };
            },
            asio::use_awaitable);
    }
    if (state->error) std::rethrow_exception(state->error);
}

bool IoThreads::wait_idle_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
}

}  // namespace vyrel
