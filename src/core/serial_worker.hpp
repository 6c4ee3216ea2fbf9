#pragma once
// A thread of its own that runs posted tasks one at a time, in the order they were posted, so that a
// slow call (a sound server, a notification bus that never answers, a file manager starting) holds
// up only the tasks behind it, never the thread that posted it.
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace vyrel {

class SerialWorker {
  public:
    // Called on the worker, after a task, with how many tasks were dropped since the last call.
    using DroppedReport = std::function<void(std::size_t dropped)>;

    // At most `max_waiting` tasks wait; a task posted beyond that is dropped and counted.
    explicit SerialWorker(std::size_t max_waiting, DroppedReport report_dropped = {});
    // Drops the tasks still waiting. An idle worker is joined; one inside a task is left to finish it
    // on its own (a desktop call may take seconds, and nothing here needs its end).
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // Never blocks on the tasks. A task must not throw; one that does is ended by the worker, which
    // carries on with the next. False when the task was dropped.
    bool post(std::function<void()> task);

    // Waits until every task posted before this call has run (or was dropped).
    void wait_idle();

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable work;
        std::condition_variable idle;
        std::deque<std::function<void()>> waiting;
        std::size_t max_waiting = 0;
        std::size_t dropped = 0;
        bool running_task = false;
        bool stopping = false;
        DroppedReport report_dropped;
    };
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_;  // shared with the thread, which may outlive this object
    std::thread thread_;
};

}  // namespace vyrel
