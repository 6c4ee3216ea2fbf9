#include "app/interrupt_watch.hpp"

#include <chrono>

#include "platform/console.hpp"

namespace vyrel {

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt) : on_interrupt_(std::move(on_interrupt)) {
    thread_ = std::thread([this] {
        // The short wait lets the thread notice that it should end.
        while (!stopping_.load()) {
            const bool interrupted = platform::wait_for_interrupt(std::chrono::milliseconds(200));
            if (interrupted && !stopping_.load() && on_interrupt_) on_interrupt_();
        }
    });
}

InterruptWatch::~InterruptWatch() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace vyrel
