#include "server/peer_rate.hpp"

#include <gtest/gtest.h>

using namespace vyrel::http;
using namespace std::chrono_literals;

TEST(PeerRate, EachPeerHasItsShareOfASlidingWindow) {
    PeerRate rate(3, 60s, TEXTS_PER_PEER);
    const auto start = PeerRate::Clock::now();
    for (const auto at : {0s, 10s, 20s}) EXPECT_FALSE(rate.take("a", start + at));
    testing::internal::CaptureStdout();
    const auto refused = rate.take("a", start + 30s);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 429u);
    EXPECT_FALSE(rate.take("b", start + 30s)) << "another peer is not held up";
    EXPECT_FALSE(rate.take("a", start + 61s)) << "the first one has left the window";
    testing::internal::CaptureStdout();
    EXPECT_TRUE(rate.take("a", start + 62s)) << "a refused try is not counted, the others are";
    testing::internal::GetCapturedStdout();
}
