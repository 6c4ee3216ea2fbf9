// Linux has no one firewall to ask (nftables, iptables, firewalld, ufw): nothing is told.
#include "platform/firewall.hpp"

namespace vyrel::platform {

std::optional<std::vector<NetworkProfile>> firewall_blocking_profiles(std::uint16_t) { return std::nullopt; }

}  // namespace vyrel::platform
