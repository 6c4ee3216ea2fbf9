#include "app/firewall_notice.hpp"

#include <string>

#include "base/log.hpp"
#include "platform/firewall.hpp"

namespace vyrel {
namespace {

// The profile's name as Windows' own settings show it, in Turkish and English.
std::string profile_name(platform::NetworkProfile profile) {
    switch (profile) {
        case platform::NetworkProfile::domain:
            return "Etki alanı / Domain";
        case platform::NetworkProfile::private_network:
            return "Özel / Private";
        case platform::NetworkProfile::public_network:
            return "Genel / Public";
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
    log_line("Güvenlik Duvarı",
             "Windows Güvenlik Duvarı bu ağda (" + profiles +
                 ") Vyrel'e gelen bağlantılara izin vermiyor; telefonlar bu bilgisayara ulaşamaz. "
                 "Windows Firewall does not let incoming connections reach Vyrel on this network: phones "
                 "cannot reach this PC.");
    return true;
}

}  // namespace vyrel
