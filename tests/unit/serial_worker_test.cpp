#include "core/serial_worker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace vyrel {
namespace {

TEST(SerialWorker, RunsTasksOneAtATimeInTheOrderPostedOffTheCallersThread) {
    std::mutex mutex;
    std::vector<int> ran;
    std::vector<std::thread::id> threads;
    SerialWorker worker(100);
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(worker.post([&, i] {
            std::lock_guard lock(mutex);
            ran.push_back(i);
            threads.push_back(std::this_thread::get_id());
        }));
    }
    worker.wait_idle();
    std::vector<int> want(50);
    for (int i = 0; i < 50; ++i) want[i] = i;
    EXPECT_EQ(ran, want);
    for (const auto id : threads) {
        EXPECT_EQ(id, threads.front());
        EXPECT_NE(id, std::this_thread::get_id());
    }
}

TEST(SerialWorker, AHeldTaskNeitherBlocksThePosterNorLetsTheQueueGrowPastItsBound) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> started;
    std::vector<std::size_t> reports;
    std::mutex mutex;
    int ran = 0;
    {
        SerialWorker worker(3, [&](std::size_t dropped) {
            std::lock_guard lock(mutex);
            reports.push_back(dropped);
        });
        ASSERT_TRUE(worker.post([&] {
            started.set_value();
            released.wait();
        }));
        started.get_future().wait();
        // The worker is held: three may wait, the next two are dropped at once.
        std::vector<bool> taken;
        for (int i = 0; i < 5; ++i)
            taken.push_back(worker.post([&] {
                std::lock_guard lock(mutex);
                ++ran;
            }));
        EXPECT_EQ(taken, (std::vector<bool>{true, true, true, false, false}));
        release.set_value();
        worker.wait_idle();
        std::lock_guard lock(mutex);
        EXPECT_EQ(ran, 3);
        EXPECT_EQ(reports, (std::vector<std::size_t>{2}));
    }
}

TEST(SerialWorker, ATaskThatThrowsIsEndedAndTheNextRuns) {
    SerialWorker worker(10);
    bool ran = false;
    worker.post([] { throw std::runtime_error("gone"); });
    worker.post([&] { ran = true; });
    worker.wait_idle();
    EXPECT_TRUE(ran);
}

TEST(SerialWorker, DestroyingItWhileATaskHangsReturnsAndDropsWhatWaits) {
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    std::promise<void> started;
    auto dropped_ran = std::make_shared<std::atomic<bool>>(false);
    auto finished = std::make_shared<std::promise<void>>();
    std::future<void> held_finished = finished->get_future();
    {
        SerialWorker worker(10);
        worker.post([&started, released, finished] {
            started.set_value();
            released.wait();
            finished->set_value();
        });
        worker.post([dropped_ran] { *dropped_ran = true; });
        started.get_future().wait();
    }  // returns although the first task still waits
    release->set_value();
    held_finished.wait();
    EXPECT_FALSE(*dropped_ran);
}

}  // namespace
}  // namespace vyrel
