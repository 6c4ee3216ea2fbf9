#include "core/serial_worker.hpp"

#include <utility>

namespace vyrel {

SerialWorker::SerialWorker(std::size_t max_waiting, DroppedReport report_dropped)
    : state_(std::make_shared<State>()) {
    state_->max_waiting = max_waiting;
    state_->report_dropped = std::move(report_dropped);
    thread_ = std::thread([state = state_] { run(state); });
}

SerialWorker::~SerialWorker() {
    bool busy = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->waiting.clear();
        busy = state_->running_task;
    }
    state_->work.notify_all();
    if (busy) {
        thread_.detach();
    } else {
        thread_.join();
    }
}

bool SerialWorker::post(std::function<void()> task) {
    {
        std::lock_guard lock(state_->mutex);
        if (state_->stopping) return false;
        if (state_->waiting.size() >= state_->max_waiting) {
            ++state_->dropped;
            return false;
        }
        state_->waiting.push_back(std::move(task));
    }
    state_->work.notify_one();
    return true;
}

void SerialWorker::wait_idle() {
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->waiting.empty() && !state_->running_task; });
}

void SerialWorker::run(const std::shared_ptr<State>& state) {
    std::unique_lock lock(state->mutex);
    for (;;) {
        state->work.wait(lock, [&] { return state->stopping || !state->waiting.empty(); });
        if (state->stopping) break;
        std::function<void()> task = std::move(state->waiting.front());
        state->waiting.pop_front();
        state->running_task = true;
        lock.unlock();
        try {
            task();
        } catch (...) {
        }
        task = nullptr;
        lock.lock();
        if (state->dropped > 0 && state->report_dropped) {
            const std::size_t dropped = std::exchange(state->dropped, 0);
            lock.unlock();
            state->report_dropped(dropped);
            lock.lock();
        }
        state->running_task = false;
        state->idle.notify_all();
    }
    state->running_task = false;
    state->idle.notify_all();
}

}  // namespace vyrel
