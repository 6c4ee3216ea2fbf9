#include "base/log.hpp"

#include <gtest/gtest.h>

TEST(Log, WritesTaggedLine) {
    testing::internal::CaptureStdout();
    vyrel::log_line("Config", "hello");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[Config] hello\n");
}
