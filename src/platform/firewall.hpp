#pragma once
// Whether the system's firewall lets phones on the network reach this program.
#include <cstdint>
#include <optional>
#include <vector>

namespace vyrel::platform {

enum class NetworkProfile { domain, private_network, public_network };

// The network profiles in use whose firewall rules turn away inbound TCP connections on `port` to
// the running executable; empty when every profile in use lets them through. Read only: nothing is
// changed and no elevation is asked for. nullopt when it cannot be told (Linux, whose firewalls are
// many; a Windows without the firewall's interface, as under Wine).
std::optional<std::vector<NetworkProfile>> firewall_blocking_profiles(std::uint16_t port);

}  // namespace vyrel::platform
