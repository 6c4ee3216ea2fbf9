#include "server/byte_range.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vyrel::http;
using Answer = RangeWanted::Answer;

TEST(ByteRange, WhatARangeHeaderAsksOfATenByteBody) {
    struct Case {
        const char* header;
        Answer answer;
        std::uint64_t first;
        std::uint64_t length;
    };
    const Case cases[] = {
        {"", Answer::whole, 0, 0},
        {"bytes=0-9", Answer::part, 0, 10},
        {"bytes=2-4", Answer::part, 2, 3},
        {"bytes=7-", Answer::part, 7, 3},
        {"bytes=5-99", Answer::part, 5, 5},  // past the end: up to the end
        {"bytes=-3", Answer::part, 7, 3},
        {"bytes=-30", Answer::part, 0, 10},
        {" Bytes = 1-1 ", Answer::part, 1, 1},
        {"bytes=10-", Answer::unsatisfiable, 0, 0},
        {"bytes=-0", Answer::unsatisfiable, 0, 0},
        {"bytes=4-2", Answer::whole, 0, 0},  // not a valid range: ignored
        {"bytes=0-1,4-5", Answer::whole, 0, 0},
        {"items=0-1", Answer::whole, 0, 0},
        {"bytes=a-", Answer::whole, 0, 0},
        {"bytes=+1-2", Answer::whole, 0, 0},
        {"bytes=1-2-3", Answer::whole, 0, 0},
        {"bytes=99999999999999999999-", Answer::whole, 0, 0},  // past 64 bits
        {"bytes", Answer::whole, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.header);
        const auto wanted = read_range(c.header, 10);
        EXPECT_EQ(wanted.answer, c.answer);
        if (c.answer == Answer::part) {
            EXPECT_EQ(wanted.range.first, c.first);
            EXPECT_EQ(wanted.range.length, c.length);
        }
    }
}

TEST(ByteRange, AnEmptyBodyHasNoRangeAndAHugeOneEveryRange) {
    EXPECT_EQ(read_range("bytes=0-", 0).answer, Answer::unsatisfiable);
    EXPECT_EQ(read_range("bytes=-5", 0).answer, Answer::unsatisfiable);
    const std::uint64_t big = 5ULL << 32;  // 20 GiB
    const auto tail = read_range("bytes=" + std::to_string(big - 1) + "-", big);
    EXPECT_EQ(tail.answer, Answer::part);
    EXPECT_EQ(tail.range.first, big - 1);
    EXPECT_EQ(tail.range.length, 1u);
}
