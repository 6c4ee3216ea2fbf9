#pragma once
// Ctrl+C (and, on Linux, SIGTERM) while something other than wait_for_interrupt owns the main
// thread, such as the desktop UI loop.
#include <functional>
#include <memory>

namespace vyrel::platform {

// Watches for interrupts on a thread of its own from construction until destruction and calls
// `on_interrupt` there for each one. The destructor returns only once that thread has ended, so no
// call happens afterwards. Requires catch_interrupts() to have run first.
class InterruptWatch {
  public:
    explicit InterruptWatch(std::function<void()> on_interrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vyrel::platform
