#pragma once
// Ctrl+C (and, on Linux, SIGTERM) while something other than the headless wait owns the main thread,
// such as the desktop UI loop.
#include <atomic>
#include <functional>
#include <thread>

namespace vyrel {

// Watches for interrupts on a thread of its own from construction until destruction and calls
// `on_interrupt` there for each one. The destructor returns only once that thread has ended, so no
// call happens afterwards. Requires platform::catch_interrupts() to have run first.
class InterruptWatch {
  public:
    explicit InterruptWatch(std::function<void()> on_interrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    std::function<void()> on_interrupt_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

}  // namespace vyrel
