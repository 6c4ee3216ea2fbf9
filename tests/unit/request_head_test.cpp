#include "server/request_head.hpp"

#include <gtest/gtest.h>

#include <boost/beast/http/fields.hpp>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using vyrel::http::framing_problem;
using vyrel::http::parse_target;
using Query = std::multimap<std::string, std::string>;

TEST(RequestHead, TargetsAreDecoded) {
    struct Case {
        std::string target, path;
        Query query;
    };
    const std::vector<Case> cases = {
        {"/", "/", {}},
        {"/api/upload?filename=IMG_1.HEIC", "/api/upload", {{"filename", "IMG_1.HEIC"}}},
        {"/a%20b+c", "/a b+c", {}},  // "+" is a space only in the query
        {"/?name=a+b%2Bc%20d", "/", {{"name", "a b+c d"}}},
        {"/?k&k=&=v", "/", {{"k", ""}, {"k", ""}, {"", "v"}}},
        {"/?", "/", {{"", ""}}},
        {"/static/a%2Fb", "/static/a/b", {}},
        {"/x?f=%C3%87i%C3%A7ek",
         "/x",
         {{"f",
           "\xC3\x87i\xC3\xA7"
           "ek"}}},
        {"/x?f=%FF%00",
         "/x",
         {{"f", std::string("\xFF\0", 2)}}},  // decoded as bytes; names are cleaned later
        {"/x?a=1?b=2/c", "/x", {{"a", "1?b=2/c"}}},
    };
    for (const auto& c : cases) {
        const auto parsed = parse_target(c.target);
        ASSERT_TRUE(parsed) << c.target;
        EXPECT_EQ(parsed->path, c.path) << c.target;
        EXPECT_EQ(parsed->query, c.query) << c.target;
    }
}

TEST(RequestHead, TargetsThatAreNotOriginFormAreRefused) {
    for (const char* target : {"", "*", "api/upload", "http://host/api/upload", "/%", "/a%2", "/%zz",
                               "/?f=%G0", "/a b", "/a#frag", "/\xC3\xA9", "/a\"b", "/a{b}", "/a\\b"}) {
        EXPECT_FALSE(parse_target(target)) << target;
    }
}

TEST(RequestHead, ATransferCodingMustEndWithChunked) {
    namespace bhttp = boost::beast::http;
    bhttp::fields none;
    EXPECT_EQ(framing_problem(none, false), std::nullopt);
    bhttp::fields chunked;
    chunked.set(bhttp::field::transfer_encoding, "chunked");
    EXPECT_EQ(framing_problem(chunked, true), std::nullopt);
    bhttp::fields gzip;
    gzip.set(bhttp::field::transfer_encoding, "gzip");
    EXPECT_TRUE(framing_problem(gzip, false));
    bhttp::fields chunked_then_gzip;
    chunked_then_gzip.set(bhttp::field::transfer_encoding, "chunked, gzip");
    EXPECT_TRUE(framing_problem(chunked_then_gzip, false));
}

}  // namespace

namespace {

TEST(RequestHead, WebSocketRequestsAreReadFromTokenLists) {
    namespace bhttp = boost::beast::http;
    struct Case {
        bhttp::verb method;
        unsigned version;
        std::vector<std::string> connection, upgrade;
        bool websocket;
    };
    const std::vector<Case> cases = {
        {bhttp::verb::get, 11, {"Upgrade"}, {"websocket"}, true},
        {bhttp::verb::get, 11, {"Upgrade"}, {"websocket, h2c"}, true},
        {bhttp::verb::get, 11, {"keep-alive, UPGRADE"}, {"h2c ,\tWebSocket"}, true},
        {bhttp::verb::get, 11, {"keep-alive", "upgrade"}, {"h2c", "websocket"}, true},  // several lines
        {bhttp::verb::get, 11, {"Upgrade"}, {"websockets"}, false},
        {bhttp::verb::get, 11, {"Upgrade"}, {"websocket/13"}, false},
        {bhttp::verb::get, 11, {"keep-alive"}, {"websocket"}, false},
        {bhttp::verb::get, 11, {"upgraded"}, {"websocket"}, false},
        {bhttp::verb::get, 11, {}, {"websocket"}, false},
        {bhttp::verb::get, 10, {"Upgrade"}, {"websocket"}, false},
        {bhttp::verb::post, 11, {"Upgrade"}, {"websocket"}, false},
        {bhttp::verb::get, 11, {", ,Upgrade,"}, {",websocket"}, true},
    };
    for (const auto& c : cases) {
        bhttp::request_header<> header;
        header.method(c.method);
        header.version(c.version);
        for (const auto& value : c.connection) header.insert(bhttp::field::connection, value);
        for (const auto& value : c.upgrade) header.insert(bhttp::field::upgrade, value);
        EXPECT_EQ(vyrel::http::is_websocket_request(header), c.websocket)
            << (c.connection.empty() ? "" : c.connection.front()) << " / " << c.upgrade.front();
    }
}

}  // namespace
