#pragma once
// The bytes of request bodies that every connection together may hold in its read buffers. A reader
// takes its share before it reads and gives it back when its buffers are gone; while the budget is
// spent, later readers wait their turn in order of arrival and read nothing (their senders are slowed
// by TCP), so a crowd of forms costs at most the budget however fast it sends. Server thread only.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <utility>

namespace vyrel::http {

class BodyBudget {
  public:
    explicit BodyBudget(std::size_t limit) : limit_(limit) {}
    BodyBudget(const BodyBudget&) = delete;
    BodyBudget& operator=(const BodyBudget&) = delete;

    // `bytes` of the budget, held until destroyed.
    class Share {
      public:
        Share() = default;
        Share(Share&& other) noexcept
            : budget_(std::exchange(other.budget_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}
        Share& operator=(Share&& other) noexcept;
        ~Share() { release(); }
        bool held() const { return budget_ != nullptr; }
        void release();

      private:
        friend class BodyBudget;
        Share(BodyBudget* budget, std::size_t bytes) : budget_(budget), bytes_(bytes) {}
        BodyBudget* budget_ = nullptr;
        std::size_t bytes_ = 0;
    };

    // Resumes the caller with `bytes` (at most the limit) once they fit: at once when they do and no
    // one waits before it, else after those waiting before it.
    boost::asio::awaitable<Share> take(std::size_t bytes);
    // The server stops: every waiter goes on at once, and later takes never wait.
    void open_all();
    std::size_t used() const { return used_; }
    // Whether the memory the readers' buffers took should go back to the system now: nobody holds any
    // of the budget, and it was not done in the last RELEASE_PAUSE (handing memory back takes a moment,
    // and a sender that pauses often would pay it each time). True at most once per pause.
    bool release_due();
    static constexpr std::chrono::seconds RELEASE_PAUSE{1};

  private:
    struct Waiter {
        std::size_t bytes;
        std::function<void()> resume;
    };
    void give_back(std::size_t bytes);

    std::size_t limit_;
    std::size_t used_ = 0;
    boost::asio::any_io_executor executor_;
    std::deque<Waiter> waiting_;
    bool open_ = false;
    std::chrono::steady_clock::time_point released_at_;
};

}  // namespace vyrel::http
