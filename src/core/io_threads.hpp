#pragma once
// The disk's own threads: a small fixed pool on which saves and chunks write, so a slow disk holds up
// only the upload that writes to it, never the event loop. Each upload writes through a lane of its
// own (an Asio strand on the pool): its jobs run one at a time in the order given, so its bytes reach
// the file in order, while other uploads' lanes use the other threads.
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <variant>

namespace vyrel {

inline constexpr std::size_t IO_THREAD_COUNT = 4;
// Pieces of large uploads with the pool at once; enough to keep every thread busy.
inline constexpr std::size_t BULK_JOBS_IN_FLIGHT = 2 * IO_THREAD_COUNT;

// A job handed to a lane at once and awaited later: a caller that hands over its next job before it
// awaits the last keeps the lane busy, with no wait for the caller's turn in between.
class StartedJob {
  public:
    bool pending() const { return state_ != nullptr; }
    // Waits for the job's end on the executor it was started from; rethrows what it threw. Once.
    boost::asio::awaitable<void> wait();

  private:
    friend class IoThreads;
    // Touched only on that executor.
    struct State {
        bool done = false;
        std::exception_ptr error;
        std::function<void()> resume;  // the waiter, once it waits
    };
    std::shared_ptr<State> state_;
};

class IoThreads {
  public:
    using Lane = boost::asio::strand<boost::asio::thread_pool::executor_type>;

    // The program's pool. Never destroyed: a job may still run while static objects are torn down.
    static IoThreads& instance();

    Lane new_lane() { return boost::asio::make_strand(pool_.get_executor()); }

    // Runs `job` on `lane` after the lane's earlier jobs and resumes the caller on its own executor
    // with what the job returned, if anything (or rethrows what it threw). The caller keeps what the
    // job refers to alive by awaiting it.
    template <typename Job>
    boost::asio::awaitable<std::invoke_result_t<Job&>> run(Lane& lane, Job job);

    // run() for a piece of a large upload (a megabyte to write or to read back): at most
    // BULK_JOBS_IN_FLIGHT such pieces are with the pool at once and the others wait their turn in order
    // of arrival, so a small job (a short file's write, a close) waits behind a few pieces, never behind
    // every upload's. For a lane whose caller awaits each job before the next, as a save does: a small
    // job given after it with run() would overtake a piece still waiting its turn.
    template <typename Job>
    boost::asio::awaitable<std::invoke_result_t<Job&>> run_bulk(Lane& lane, Job job);

    // Hands `job` (which returns nothing) to `lane` without waiting for it; its end is told on `home`.
    // Unlike run(), the caller may leave before the job ends: the job must own what it uses.
    template <typename Job>
    StartedJob start(Lane& lane, Job job, const boost::asio::any_io_executor& home);

    // Waits until no job is running or waiting, for at most `limit`: the program's end calls it once
    // the event loop has stopped, so no job hands its result to a loop that is gone. False on time-out.
    bool wait_idle_for(std::chrono::steady_clock::duration limit);

  private:
    explicit IoThreads(std::size_t threads) : pool_(threads) {}
    // run() for a job that returns a value.
    template <typename Job>
    boost::asio::awaitable<std::invoke_result_t<Job&>> run_for_result(Lane& lane, Job job);
    void started();
    void finished();
    boost::asio::awaitable<void> take_bulk_turn();
    void end_bulk_turn();

    boost::asio::thread_pool pool_;
    std::mutex mutex_;
    std::condition_variable idle_;
    std::size_t in_flight_ = 0;
    std::size_t bulk_in_flight_ = 0;  // guarded by mutex_
    struct BulkWaiter {
        boost::asio::any_io_executor executor;
        std::function<void()> resume;
    };
    std::deque<BulkWaiter> bulk_waiting_;  // guarded by mutex_
};

template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> IoThreads::run(Lane& lane, Job job) {
    using Result = std::invoke_result_t<Job&>;
    if constexpr (std::is_void_v<Result>) {
        co_await run(lane, [&job] {
            job();
            return std::monostate{};
        });
        co_return;
    } else {
        co_return co_await run_for_result(lane, std::move(job));
    }
}

template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> IoThreads::run_for_result(Lane& lane, Job job) {
    using Result = std::invoke_result_t<Job&>;
    static_assert(std::is_default_constructible_v<Result>, "a job's result must be default-constructible");
    namespace asio = boost::asio;
    auto initiate = [this, &lane, &job](auto handler) {
        started();
        auto work = asio::make_work_guard(asio::get_associated_executor(handler));
        asio::post(lane, [this, job = std::move(job), handler = std::move(handler),
                          work = std::move(work)]() mutable {
            std::exception_ptr error;
            Result result{};
            try {
                result = job();
            } catch (...) {
                error = std::current_exception();
            }
            auto executor = work.get_executor();
            asio::post(executor, [handler = std::move(handler), error, result = std::move(result)]() mutable {
                std::move(handler)(error, std::move(result));
            });
            finished();
        });
    };
    co_return co_await asio::async_initiate<decltype(asio::use_awaitable), void(std::exception_ptr, Result)>(
        std::move(initiate), asio::use_awaitable);
}

template <typename Job>
StartedJob IoThreads::start(Lane& lane, Job job, const boost::asio::any_io_executor& home) {
    namespace asio = boost::asio;
    StartedJob started_job;
    started_job.state_ = std::make_shared<StartedJob::State>();
    started();
    asio::post(lane, [this, job = std::move(job), state = started_job.state_,
                      work = asio::make_work_guard(home)]() mutable {
        std::exception_ptr error;
        try {
            job();
        } catch (...) {
            error = std::current_exception();
        }
        asio::post(work.get_executor(), [state, error] {
            state->done = true;
            state->error = error;
            if (state->resume) std::exchange(state->resume, nullptr)();
        });
        finished();
    });
    return started_job;
}

template <typename Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> IoThreads::run_bulk(Lane& lane, Job job) {
    co_await take_bulk_turn();
    struct TurnEnd {
        IoThreads& threads;
        ~TurnEnd() { threads.end_bulk_turn(); }
    } turn_end{*this};
    co_return co_await run(lane, std::move(job));
}

}  // namespace vyrel
