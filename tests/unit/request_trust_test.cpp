#include "server/request_trust.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace vyrel;
using http::bhttp::verb;

namespace {

constexpr const char* TUNNEL = "some-words-here.trycloudflare.com";

struct Sent {
    verb method = verb::get;
    const char* host = nullptr;
    const char* origin = nullptr;
    bool websocket = false;
    const char* connecting_ip = nullptr;
};

http::RequestTrust::Verdict check(const Sent& sent, const char* peer = "127.0.0.1",
                                  std::optional<std::string> tunnel = TUNNEL) {
    const http::RequestTrust trust({http::machine_names_from_host_name("Ofis-PC"),
                                    [tunnel] { return tunnel; },
                                    [] {
                                        return std::vector<std::string>{"ofis-pc.fritz.box", "pc.home.arpa"};
                                    }});
    http::bhttp::request_header<> header;
    header.method(sent.method);
    header.target("/");
    if (sent.host != nullptr) header.set(http::bhttp::field::host, sent.host);
    if (sent.origin != nullptr) header.set(http::bhttp::field::origin, sent.origin);
    if (sent.websocket) {
        header.set(http::bhttp::field::upgrade, "websocket");
        header.set(http::bhttp::field::connection, "Upgrade");
    }
    if (sent.connecting_ip != nullptr) header.set("CF-Connecting-IP", sent.connecting_ip);
    return trust.check(header, boost::asio::ip::make_address(peer));
}

unsigned status_of(const http::RequestTrust::Verdict& verdict) {
    return verdict.refusal ? verdict.refusal->status : 200;
}

}  // namespace

TEST(RequestTrust, HostsThatCannotBeReboundAndThisPcsNamesAreServed) {
    const struct {
        const char* host;
        unsigned status;
    } cases[] = {
        {"127.0.0.1:5252", 200},
        {"192.168.1.20:5252", 200},
        {"192.168.1.20", 200},
        {"[::1]:5252", 200},
        {"[fe80::1]", 200},
        {"localhost:5252", 200},
        {"LOCALHOST", 200},
        {"localhost.:5252", 200},
        {"ofis-pc:5252", 200},
        {"Ofis-PC.local:5252", 200},
        {"some-words-here.trycloudflare.com", 200},
        {"Ofis-PC.fritz.box:5252", 200},  // what the PC's own resolver calls its address
        {"pc.home.arpa.", 200},
        {"pc.attacker.example", 421},
        {"fritz.box", 421},
        {"x.ofis-pc.fritz.box", 421},
        {"evil.example:5252", 421},
        {"ofis-pc.evil.example", 421},
        {"other-words.trycloudflare.com", 421},
        {"127.0.0.1.nip.io:5252", 421},
        {"[::1", 421},
        {"::1", 421},
        {"127.0.0.1:0", 421},
        {"127.0.0.1:99999", 421},
        {"user@127.0.0.1", 421},
        {"127.0.0.1/x", 421},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_of(check({.host = c.host})), c.status) << c.host;
    }
    EXPECT_EQ(status_of(check({})), 400u) << "no Host";
    EXPECT_EQ(status_of(check({.host = TUNNEL}, "127.0.0.1", std::nullopt)), 421u) << "tunnel off";
}

TEST(RequestTrust, ChangesNeedTheRequestsOwnOriginOrNone) {
    const struct {
        verb method;
        const char* host;
        const char* origin;
        bool websocket;
        unsigned status;
    } cases[] = {
        {verb::post, "127.0.0.1:5252", nullptr, false, 200},
        {verb::post, "127.0.0.1:5252", "http://127.0.0.1:5252", false, 200},
        {verb::put, "[::1]:5252", "http://[::1]:5252", false, 200},
        {verb::post, "ofis-pc.local:5252", "http://OFIS-PC.local:5252", false, 200},
        {verb::post, "localhost", "http://localhost:80", false, 200},
        {verb::post, TUNNEL, "https://some-words-here.trycloudflare.com", false, 200},
        {verb::get, "127.0.0.1:5252", "http://127.0.0.1:5252", true, 200},
        {verb::get, "127.0.0.1:5252", "http://evil.example", false, 200},  // reads change nothing
        {verb::post, "127.0.0.1:5252", "http://evil.example", false, 403},
        {verb::post, "127.0.0.1:5252", "http://127.0.0.1:5253", false, 403},
        {verb::post, "127.0.0.1:5252", "https://127.0.0.1:5252", false, 403},
        {verb::post, "127.0.0.1:5252", "null", false, 403},
        {verb::post, "127.0.0.1:5252", "", false, 403},
        {verb::delete_, "127.0.0.1:5252", "http://localhost:5252", false, 403},
        {verb::post, TUNNEL, "http://some-words-here.trycloudflare.com", false, 403},
        {verb::post, "127.0.0.1:5252", "https://some-words-here.trycloudflare.com", false, 403},
        {verb::get, "127.0.0.1:5252", "http://evil.example", true, 403},
        {verb::get, "127.0.0.1:5252", "null", true, 403},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(status_of(check(
                      {.method = c.method, .host = c.host, .origin = c.origin, .websocket = c.websocket})),
                  c.status)
            << c.host << " " << (c.origin ? c.origin : "(none)") << (c.websocket ? " websocket" : "");
    }
}

TEST(RequestTrust, TunnelVisitorsAreToldApartByTheConnectorsHeaderOnlyFromLoopback) {
    const auto visitor = check({.host = TUNNEL, .connecting_ip = "203.0.113.7"}).visitor;
    EXPECT_TRUE(visitor.through_tunnel);
    EXPECT_FALSE(visitor.may_see_paths());
    EXPECT_EQ(visitor.peer, "tunnel 203.0.113.7");

    // Anyone on the LAN may send the header: it counts only when the connector on this PC is the peer.
    EXPECT_EQ(check({.host = TUNNEL, .connecting_ip = "203.0.113.7"}, "192.168.1.30").visitor.peer,
              "192.168.1.30");
    EXPECT_EQ(check({.host = "127.0.0.1:5252", .connecting_ip = "203.0.113.7"}).visitor.peer, "127.0.0.1");
    EXPECT_EQ(check({.host = TUNNEL, .connecting_ip = "not an address"}).visitor.peer, "127.0.0.1");
    EXPECT_EQ(check({.host = "127.0.0.1"}, "::ffff:127.0.0.1").visitor.peer, "127.0.0.1");

    const auto lan = check({.host = "192.168.1.20:5252"}, "192.168.1.30").visitor;
    EXPECT_FALSE(lan.through_tunnel);
    EXPECT_TRUE(lan.may_see_paths());
}

TEST(RequestTrust, MachineNamesComeFromTheHostName) {
    EXPECT_EQ(http::machine_names_from_host_name("Ofis-PC"),
              (std::vector<std::string>{"ofis-pc", "ofis-pc.local"}));
    EXPECT_EQ(http::machine_names_from_host_name("ofis.lan."),
              (std::vector<std::string>{"ofis.lan", "ofis.lan.local", "ofis", "ofis.local"}));
    EXPECT_TRUE(http::machine_names_from_host_name("").empty());
}
