#include "app/firewall_notice.hpp"

#include <string>

#include "base/log.hpp"
#include "base/system_texts.hpp"
#include "platform/firewall.hpp"

namespace vyrel {
namespace {

// The profile's name as Windows' own settings show it, in Turkish and English.
std::string profile_name(platform::NetworkProfile profile) {
    switch (profile) {
        case platform::NetworkProfile::domain:
            return std::string(FIREWALL_DOMAIN_PROFILE);
        case platform::NetworkProfile::private_network:
            return std::string(FIREWALL_PRIVATE_PROFILE);
        case platform::NetworkProfile::public_network:
            return std::string(FIREWALL_PUBLIC_PROFILE);
    }
    return {};
}

}  // namespace

bool report_blocking_firewall(std::uint16_t port) {
    const auto blocking = platform::firewall_blocking_profiles(port);
    if (!blocking || blocking->empty()) return false;
    std::string profiles;
    for (const auto profile : *blocking) {
        if (!profiles.empty()) profiles += ", ";
        profiles += profile_name(profile);
    }
    log_line(FIREWALL_TAG, firewall_blocking_line(profiles));
    return true;
}

}  // namespace vyrel
