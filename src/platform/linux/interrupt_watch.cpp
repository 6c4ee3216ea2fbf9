#include "platform/interrupt_watch.hpp"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <thread>

namespace vyrel::platform {

// The signals stay blocked in every thread (catch_interrupts), so this thread can take them with
// sigtimedwait; the short timeout lets it notice that it should end.
struct InterruptWatch::State {
    std::function<void()> on_interrupt;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : state_(std::make_unique<State>()) {
    state_->on_interrupt = std::move(on_interrupt);
    state_->thread = std::thread([state = state_.get()] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        const timespec tick{0, 200'000'000};
        while (!state->stopping.load()) {
            const int sig = sigtimedwait(&set, nullptr, &tick);
            if (sig > 0 && !state->stopping.load() && state->on_interrupt) state->on_interrupt();
        }
    });
}

InterruptWatch::~InterruptWatch() {
    state_->stopping.store(true);
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace vyrel::platform
