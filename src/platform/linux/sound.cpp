// The alert sound: the sound theme's "dialog-information" event through libcanberra.
#include <canberra.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "platform/desktop.hpp"

namespace vyrel::platform {
namespace {

// How long a caller waits for the sound server to take the sound. Normally it takes a few
// milliseconds; a stuck server must not stall an upload for longer than this.
constexpr auto HAND_OVER_TIMEOUT = std::chrono::milliseconds(250);

// libcanberra's result codes (negative, CA_SUCCESS is 0), with ca_strerror's words.
class CanberraCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "canberra"; }
    std::string message(int code) const override { return ca_strerror(code); }
};

const std::error_category& canberra_category() {
    static const CanberraCategory category;
    return category;
}

// One worker thread owns the libcanberra context, so connecting to (or hanging on) the sound
// server happens off the caller's thread. Requests that arrive while one is pending share it:
// a burst of received files makes one sound, not a queue of them.
class SoundWorker {
  public:
    // Never destroyed: the detached worker may still run while static objects are torn down.
    static SoundWorker& instance() {
        static auto* worker = new SoundWorker;
        return *worker;
    }

    bool play(std::error_code& ec) {
        std::unique_lock lock(mutex_);
        const std::uint64_t ticket = ++requested_;
        work_.notify_one();
        ec = std::make_error_code(std::errc::timed_out);
        // A server that has held the worker past the time-out is stuck: don't wait on it again.
        if (busy_ && std::chrono::steady_clock::now() - busy_since_ > HAND_OVER_TIMEOUT) return false;
        if (!done_.wait_for(lock, HAND_OVER_TIMEOUT, [&] { return served_ >= ticket; })) return false;
        ec = last_result_;
        return !ec;
    }

  private:
    SoundWorker() {
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] { return requested_ > served_; });
            const std::uint64_t ticket = requested_;
            busy_ = true;
            busy_since_ = std::chrono::steady_clock::now();
            lock.unlock();
            const std::error_code played = play_once();
            lock.lock();
            busy_ = false;
            served_ = ticket;
            last_result_ = played;
            done_.notify_all();
        }
    }

    // Worker thread only.
    std::error_code play_once() {
        if (context_ == nullptr) {
            const int created = ca_context_create(&context_);
            if (created != CA_SUCCESS) {
                context_ = nullptr;
                return {created, canberra_category()};
            }
        }
        // Returns once the sound is queued on the server; it plays on while we go on.
        const int result = ca_context_play(context_, 0, CA_PROP_EVENT_ID, "dialog-information",
                                           CA_PROP_EVENT_DESCRIPTION, "Information", nullptr);
        if (result != CA_SUCCESS) {
            // Start over next time: the server may have gone away or come up since.
            ca_context_destroy(context_);
            context_ = nullptr;
            return {result, canberra_category()};
        }
        return {};
    }

    std::mutex mutex_;
    std::condition_variable work_;
    std::condition_variable done_;
    std::uint64_t requested_ = 0;
    std::uint64_t served_ = 0;
    std::error_code last_result_;  // of the last sound served
    bool busy_ = false;
    std::chrono::steady_clock::time_point busy_since_;
    ca_context* context_ = nullptr;  // worker thread only
};

}  // namespace

bool play_alert_sound(std::error_code& ec) { return SoundWorker::instance().play(ec); }

}  // namespace vyrel::platform
