#include "core/mdns_advertiser.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace vyrel {
namespace {

using Bytes = std::array<std::uint8_t, 4>;

struct DescriptionCase {
    const char* name;
    const char* service_name;
    const char* computer_host_name;
    const char* ip;
    int port;
    const char* host_name;
    const char* instance_name;
    Bytes address;
};

class ServiceDescription : public testing::TestWithParam<DescriptionCase> {};

TEST_P(ServiceDescription, IsBuiltFromNameHostAddressAndPort) {
    const auto& c = GetParam();
    const auto info = build_service_info(c.service_name, c.port, c.computer_host_name, c.ip);
    EXPECT_EQ(info.service_type, "_http._tcp.local.");
    EXPECT_EQ(info.service_name, c.service_name);
    EXPECT_EQ(info.instance_name(), c.instance_name);
    EXPECT_EQ(info.host_name, c.host_name);
    EXPECT_EQ(info.address, c.address);
    EXPECT_EQ(info.port, c.port);
    const std::vector<std::pair<std::string, std::string>> txt{
        {"path", "/"}, {"app", "Vyrel"}, {"version", "1.0"}};
    EXPECT_EQ(info.txt, txt);
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceDescription,
                         testing::Values(DescriptionCase{"LowerCaseHost",
                                                         "Vyrel",
                                                         "vm",
                                                         "192.168.77.1",
                                                         5252,
                                                         "vm.local.",
                                                         "Vyrel._http._tcp.local.",
                                                         {192, 168, 77, 1}},
                                         DescriptionCase{"UpperCaseHostIsLowered",
                                                         "Vyrel",
                                                         "DESKTOP-4F2K9",
                                                         "10.0.0.5",
                                                         6000,
                                                         "desktop-4f2k9.local.",
                                                         "Vyrel._http._tcp.local.",
                                                         {10, 0, 0, 5}},
                                         DescriptionCase{"DomainOfTheHostNameIsDropped",
                                                         "Vyrel",
                                                         "Box.Example.org",
                                                         "172.16.0.9",
                                                         5252,
                                                         "box.local.",
                                                         "Vyrel._http._tcp.local.",
                                                         {172, 16, 0, 9}},
                                         DescriptionCase{"ServiceNameCaseAndSpacesKept",
                                                         "My Vyrel",
                                                         "pc",
                                                         "127.0.0.1",
                                                         1,
                                                         "pc.local.",
                                                         "My Vyrel._http._tcp.local.",
                                                         {127, 0, 0, 1}},
                                         DescriptionCase{"LinkLocalAddressAndHighestPort",
                                                         "Vyrel",
                                                         "pc",
                                                         "169.254.10.20",
                                                         65535,
                                                         "pc.local.",
                                                         "Vyrel._http._tcp.local.",
                                                         {169, 254, 10, 20}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BadInput {
    const char* name;
    const char* computer_host_name;
    const char* ip;
    int port;
};

class ServiceDescriptionRejects : public testing::TestWithParam<BadInput> {};

TEST_P(ServiceDescriptionRejects, WithADescription) {
    const auto& c = GetParam();
    try {
        build_service_info("Vyrel", c.port, c.computer_host_name, c.ip);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STRNE(e.what(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ServiceDescriptionRejects,
                         testing::Values(BadInput{"EmptyHostName", "", "192.168.1.2", 5252},
                                         BadInput{"HostNameWithoutFirstLabel", ".example.org", "192.168.1.2",
                                                  5252},
                                         BadInput{"IPv6Address", "pc", "::1", 5252},
                                         BadInput{"OctetOutOfRange", "pc", "192.168.1.256", 5252},
                                         BadInput{"NotAnAddress", "pc", "localhost", 5252},
                                         BadInput{"NegativePort", "pc", "192.168.1.2", -1},
                                         BadInput{"PortTooLarge", "pc", "192.168.1.2", 65536}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(MDNSAdvertiser, ConstructorOnlyStoresPortAndName) {
    const MDNSAdvertiser defaulted{5252};
    EXPECT_EQ(defaulted.port(), 5252);
    EXPECT_EQ(defaulted.service_name(), "Vyrel");
    EXPECT_FALSE(defaulted.has_responder());
    EXPECT_FALSE(defaulted.service_info().has_value());

    const MDNSAdvertiser named{6000, "Büro PC"};
    EXPECT_EQ(named.port(), 6000);
    EXPECT_EQ(named.service_name(), "Büro PC");
}

TEST(MDNSAdvertiser, StopWithoutStartPrintsNothing) {
    MDNSAdvertiser advertiser{5252};
    testing::internal::CaptureStdout();
    advertiser.stop();
    advertiser.stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Points the Avahi client at a system bus that does not exist, so no responder is reached, on this
// machine or anywhere else.
class WithoutSystemBus : public testing::Test {
  protected:
    void SetUp() override {
        if (const char* old = std::getenv(VARIABLE)) saved_ = old;
        const auto missing = std::filesystem::temp_directory_path() / "vyrel-no-such-bus" / "socket";
        ::setenv(VARIABLE, ("unix:path=" + missing.string()).c_str(), 1);
    }
    void TearDown() override {
        if (saved_) {
            ::setenv(VARIABLE, saved_->c_str(), 1);
        } else {
            ::unsetenv(VARIABLE);
        }
    }

  private:
    static constexpr const char* VARIABLE = "DBUS_SYSTEM_BUS_ADDRESS";
    std::optional<std::string> saved_;
};

TEST_F(WithoutSystemBus, StartWarnsOnceAndStopStaysSilent) {
    MDNSAdvertiser advertiser{5252};
    testing::internal::CaptureStdout();
    advertiser.start(6000);
    const auto started = testing::internal::GetCapturedStdout();
    EXPECT_EQ(advertiser.port(), 6000);
    EXPECT_EQ(started.rfind("[mDNS] Warning: Could not register mDNS service: ", 0), 0u) << started;
    EXPECT_EQ(started.find('\n'), started.size() - 1) << started;
    EXPECT_GT(started.size(), std::string("[mDNS] Warning: Could not register mDNS service: \n").size());
    EXPECT_FALSE(advertiser.has_responder());
    EXPECT_FALSE(advertiser.service_info().has_value());

    testing::internal::CaptureStdout();
    advertiser.stop();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(WithoutSystemBus, ResponderReportsTheFailure) {
    platform::MdnsResponder responder;
    std::error_code ec;
    EXPECT_FALSE(responder.connect(ec));
    EXPECT_TRUE(ec);
    EXPECT_FALSE(ec.message().empty());
    // Not connected: nothing to register or withdraw, and each call says so.
    EXPECT_EQ(responder.register_service(build_service_info("Vyrel", 5252, "pc", "10.0.0.5"),
                                         std::chrono::milliseconds(100), ec),
              "");
    EXPECT_EQ(ec, platform::MdnsError::closed);
    EXPECT_FALSE(responder.unregister_service(ec));
    EXPECT_EQ(ec, platform::MdnsError::closed);
}

}  // namespace
}  // namespace vyrel
