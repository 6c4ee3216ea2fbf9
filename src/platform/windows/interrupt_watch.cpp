#include "platform/interrupt_watch.hpp"

#include <atomic>
#include <thread>

#include "platform/windows/console_events.hpp"

namespace vyrel::platform {

// Waits on the event the console control handler sets; the short timeout lets it notice that it
// should end.
struct InterruptWatch::State {
    std::function<void()> on_interrupt;
    std::atomic<bool> stopping{false};
    std::thread thread;
};

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : state_(std::make_unique<State>()) {
    state_->on_interrupt = std::move(on_interrupt);
    state_->thread = std::thread([state = state_.get()] {
        const HANDLE event = windows::console_interrupt_event();
        while (!state->stopping.load()) {
            const bool interrupted = ::WaitForSingleObject(event, 200) == WAIT_OBJECT_0;
            if (interrupted && !state->stopping.load() && state->on_interrupt) state->on_interrupt();
        }
    });
}

InterruptWatch::~InterruptWatch() {
    state_->stopping.store(true);
    if (state_->thread.joinable()) state_->thread.join();
}

}  // namespace vyrel::platform
