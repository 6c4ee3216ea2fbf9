#include "server/limits.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vyrel::http;
using namespace std::chrono_literals;

TEST(LimitsFromText, SetsWhatItNamesAndLeavesTheRest) {
    const auto limits = limits_from_text(
        "connections=10, idle_socket_age_ms=250,websocket_send_timeout_ms=1500 , upload_sessions = 3");
    const ServerLimits usual;
    EXPECT_EQ(limits.connections, 10u);
    EXPECT_EQ(limits.idle_socket_age, 250ms);
    EXPECT_EQ(limits.timeouts.websocket_send, 1500ms);
    EXPECT_EQ(limits.upload_sessions, 3u);
    EXPECT_EQ(limits.connections_per_peer, usual.connections_per_peer);
    EXPECT_EQ(limits.timeouts.header, usual.timeouts.header);
    EXPECT_EQ(limits.folder_opening_interval, usual.folder_opening_interval);
}

TEST(LimitsFromText, AnEntryThatIsNoSettingIsSaidAndLeavesItsDefault) {
    struct Case {
        const char* text;
        const char* named;
    };
    for (const auto& [text, named] : {
             Case{"connection=10", "connection=10"},          // no such limit
             Case{"connections=0", "connections=0"},          // a count of none would refuse everyone
             Case{"connections=-5", "connections=-5"},        //
             Case{"connections=ten", "connections=ten"},      //
             Case{"connections", "connections"},              // no value
             Case{"idle_socket_age=5", "idle_socket_age=5"},  // an interval is named with its unit
             Case{"header_timeout_ms=-1", "header_timeout_ms=-1"},
         }) {
        SCOPED_TRACE(text);
        testing::internal::CaptureStdout();
        const auto limits = limits_from_text(text);
        const auto said = testing::internal::GetCapturedStdout();
        EXPECT_NE(said.find(std::string("VYREL_LIMITS: \"") + named + "\""), std::string::npos) << said;
        const ServerLimits usual;
        EXPECT_EQ(limits.connections, usual.connections);
        EXPECT_EQ(limits.idle_socket_age, usual.idle_socket_age);
        EXPECT_EQ(limits.timeouts.header, usual.timeouts.header);
    }
}

TEST(LimitsFromText, NothingSetIsTheUsualLimitsAndSaysNothing) {
    for (const char* text : {"", " ", ",,"}) {
        testing::internal::CaptureStdout();
        const auto limits = limits_from_text(text);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(limits.sockets, ServerLimits{}.sockets);
    }
}
