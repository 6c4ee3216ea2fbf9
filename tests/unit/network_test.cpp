#include "core/network.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <set>

namespace vyrel {
namespace {

using Addresses = std::vector<std::string>;

struct MergeCase {
    const char* name;
    std::optional<std::string> probe;
    Addresses resolved;
    Addresses expected;
};

class MergeLocalAddresses : public testing::TestWithParam<MergeCase> {};

TEST_P(MergeLocalAddresses, BuildsTheAddressList) {
    const auto& c = GetParam();
    EXPECT_EQ(merge_local_addresses(c.probe, c.resolved), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeLocalAddresses,
    testing::Values(
        MergeCase{"NothingFound", std::nullopt, {}, {"127.0.0.1"}},
        MergeCase{"OnlyLoopbackFound", "127.0.0.1", {"127.0.1.1", "::1"}, {"127.0.0.1"}},
        MergeCase{"ProbeRepeatedByResolverListedOnceFirst",
                  "192.168.1.20",
                  {"10.0.0.5", "192.168.1.20"},
                  {"192.168.1.20", "10.0.0.5"}},
        MergeCase{"DefaultRouteAdapterFirstThenTheOther",
                  "10.0.0.5",
                  {"192.168.1.20", "10.0.0.5"},
                  {"10.0.0.5", "192.168.1.20"}},
        MergeCase{"ResolverOrderKeptWithoutProbe",
                  std::nullopt,
                  {"192.168.1.20", "10.0.0.5", "192.168.1.20"},
                  {"192.168.1.20", "10.0.0.5"}},
        MergeCase{"LoopbackFromProbeDropped", "127.0.1.1", {"192.168.1.20"}, {"192.168.1.20"}},
        MergeCase{"LoopbackFromResolverDropped",
                  "192.168.1.20",
                  {"127.0.1.1", "127.0.0.1", "10.0.0.5"},
                  {"192.168.1.20", "10.0.0.5"}},
        MergeCase{"Ipv6Dropped",
                  std::nullopt,
                  {"fe80::1", "2001:db8::7", "::ffff:192.168.1.9", "192.168.1.20"},
                  {"192.168.1.20"}},
        MergeCase{"LinkLocalKept",
                  "169.254.10.20",
                  {"169.254.10.20", "169.254.3.4"},
                  {"169.254.10.20", "169.254.3.4"}},
        MergeCase{"ResolverFailedProbeKept", "192.168.1.20", {}, {"192.168.1.20"}},
        MergeCase{"AnyAddressAndGarbageDropped", "0.0.0.0", {"", "not-an-address", "0.0.0.0"}, {"127.0.0.1"}},
        MergeCase{"EmptyProbeAddressIgnored", "", {"10.0.0.5"}, {"10.0.0.5"}}),
    [](const testing::TestParamInfo<MergeCase>& info) { return std::string(info.param.name); });

bool is_ipv4(const std::string& text) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(text, ec);
    return !ec && address.is_v4();
}

TEST(LocalIps, OnThisMachineAreIpv4WithoutLoopbackOrDuplicates) {
    const auto ips = get_local_ips();
    ASSERT_FALSE(ips.empty());
    for (const auto& ip : ips) EXPECT_TRUE(is_ipv4(ip)) << ip;
    EXPECT_EQ(std::set<std::string>(ips.begin(), ips.end()).size(), ips.size());
    if (ips.size() == 1 && ips.front().starts_with("127.")) {
        EXPECT_EQ(ips.front(), "127.0.0.1");
    } else {
        for (const auto& ip : ips) EXPECT_FALSE(ip.starts_with("127.")) << ip;
    }
}

TEST(LocalIps, LocalUrlIsHttpPrimaryAddressAndPort) {
    const std::string url = local_url(5252);
    ASSERT_TRUE(url.starts_with("http://")) << url;
    ASSERT_TRUE(url.ends_with(":5252")) << url;
    const std::string ip = url.substr(7, url.size() - 7 - 5);
    EXPECT_TRUE(is_ipv4(ip)) << url;
    const auto ips = get_local_ips();
    EXPECT_NE(std::find(ips.begin(), ips.end(), ip), ips.end()) << url;
    EXPECT_TRUE(is_ipv4(get_primary_ip()));
}

TEST(ServiceUrls, ThePublicAddressWinsWhenThereIsOne) {
    const std::string local = "http://192.168.1.20:5252";
    const struct {
        std::optional<std::string> public_url;
        std::string phone;
    } cases[] = {
        {std::nullopt, local},
        {std::string(), local},
        {"https://some-words-here.trycloudflare.com", "https://some-words-here.trycloudflare.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.public_url.value_or("(none)"));
        EXPECT_EQ(phone_url(c.public_url, local), c.phone);
        EXPECT_EQ(upload_url(c.public_url, local), c.phone + "/api/upload");
    }
    EXPECT_EQ(local_url("10.0.0.7", 8080), "http://10.0.0.7:8080");
    EXPECT_EQ(localhost_url(5252), "http://localhost:5252");
}

}  // namespace
}  // namespace vyrel
