#pragma once
// One console line when the system's firewall keeps phones out (Windows Firewall on the current
// network profile); nothing when it lets them in or cannot be asked. True when it keeps them out.
#include <cstdint>

namespace vyrel {

bool report_blocking_firewall(std::uint16_t port);

}  // namespace vyrel
