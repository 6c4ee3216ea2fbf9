#include "core/io_threads.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace vyrel;

namespace {

// Started jobs of one lane, awaited later: they run in the order given, the first is awaited after
// the second was handed over, and what one throws comes out of its wait.
boost::asio::awaitable<std::string> start_then_wait(IoThreads::Lane& lane, std::vector<int>& order) {
    IoThreads& disk = IoThreads::instance();
    const auto home = co_await boost::asio::this_coro::executor;
    StartedJob first = disk.start(
        lane, [&order] { order.push_back(1); }, home);
    StartedJob second = disk.start(
        lane,
        [&order] {
            order.push_back(2);
            throw std::runtime_error("disk gone");
        },
        home);
    StartedJob third = disk.start(
        lane, [&order] { order.push_back(3); }, home);
    co_await first.wait();
    std::string thrown;
    try {
        co_await second.wait();
    } catch (const std::runtime_error& e) {
        thrown = e.what();
    }
    co_await third.wait();
    co_return thrown;
}

}  // namespace

TEST(IoThreadsStart, StartedJobsRunInOrderAndTellWhatTheyThrewWhenAwaited) {
    boost::asio::io_context io;
    IoThreads::Lane lane = IoThreads::instance().new_lane();
    std::vector<int> order;
    auto thrown = boost::asio::co_spawn(io, start_then_wait(lane, order), boost::asio::use_future);
    io.run();
    EXPECT_EQ(thrown.get(), "disk gone");
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(IoThreadsStart, AJobNobodyWaitsForStillRunsToItsEnd) {
    boost::asio::io_context io;
    IoThreads::Lane lane = IoThreads::instance().new_lane();
    auto ran = std::make_shared<std::atomic<bool>>(false);
    {
        const StartedJob left = IoThreads::instance().start(
            lane,
            [ran] {
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                *ran = true;
            },
            io.get_executor());
    }
    io.run();  // the job's end is told to a waiter that is gone
    EXPECT_TRUE(IoThreads::instance().wait_idle_for(std::chrono::seconds(5)));
    EXPECT_TRUE(*ran);
}
