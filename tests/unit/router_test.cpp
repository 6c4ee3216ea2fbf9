#include "server/router.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace vyrel;
using http::bhttp::verb;

namespace {

// A handler that answers with its name, so a match tells which route it found.
http::Handler named(std::string name) {
    return [name](http::Request&) -> http::asio::awaitable<http::Response> {
        co_return http::Response::text(200, name);
    };
}

}  // namespace

TEST(Router, PrefixRoutesTakeAnyMethodBelowThePrefixAndExactRoutesWin) {
    http::Router router;
    router.add(verb::post, "/api/upload/session", named("create"));
    router.add(verb::get, "/api/upload/session/special", named("exact"));
    http::RouteOptions big;
    big.max_body_bytes = 8 * 1024 * 1024;
    big.streams_large_bodies = true;
    router.add_prefix(verb::get, "/api/upload/session/", named("status"));
    router.add_prefix(verb::put, "/api/upload/session/", named("chunk"), big);
    router.mount("/static/", named("static"));

    const struct {
        verb method;
        const char* path;
        bool found;
        std::uint64_t body_limit;
        const char* allowed;
    } cases[] = {
        {verb::get, "/api/upload/session/abc", true, http::SMALL_BODY_LIMIT, ""},
        {verb::head, "/api/upload/session/abc", true, http::SMALL_BODY_LIMIT, ""},
        {verb::put, "/api/upload/session/abc/chunk/3", true, 8 * 1024 * 1024, ""},
        {verb::get, "/api/upload/session/special", true, http::SMALL_BODY_LIMIT, ""},
        {verb::delete_, "/api/upload/session/abc", false, 0, "GET, PUT"},
        {verb::put, "/api/upload/session/special", false, 0, "GET"},  // the exact path decides alone
        {verb::put, "/api/upload/session/", false, 0, ""},            // nothing after the prefix
        {verb::get, "/api/upload/session", false, 0, "POST"},
        {verb::get, "/static/app.js", true, http::SMALL_BODY_LIMIT, ""},
        {verb::post, "/static/app.js", false, 0, "GET, HEAD"},
        {verb::get, "/api/other", false, 0, ""},
    };
    for (const auto& c : cases) {
        const auto match = router.find(c.method, c.path);
        EXPECT_EQ(match.handler != nullptr, c.found) << c.path;
        if (c.found) {
            EXPECT_EQ(match.options.max_body_bytes, c.body_limit) << c.path;
        } else {
            EXPECT_EQ(match.path_known, std::string(c.allowed) != "") << c.path;
            EXPECT_EQ(match.allowed, c.allowed) << c.path;
        }
    }
}
