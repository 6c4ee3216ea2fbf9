#include "core/io_threads.hpp"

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

bool IoThreads::wait_idle_for(std::chrono::steady_clock::duration limit) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, limit, [&] { return in_flight_ == 0; });
}

}  // namespace vyrel
