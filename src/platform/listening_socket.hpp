#pragma once
// How the server's listening socket is set up on this system, and how its failures are told.
#include <system_error>

namespace vyrel::platform {

// Whether the listening socket sets SO_REUSEADDR. Linux: yes, so a restarted program can bind its port
// while the last run's connections wait out TIME_WAIT. Windows: no, since there the option would let
// us share a port another program listens on.
bool listener_reuses_address();

// A socket call's error number (Linux: errno; Windows: a Winsock code) as an error code of the
// platform's category, which compares equal to the portable conditions (std::errc::address_in_use)
// and whose message is the system's text (Windows: FormatMessageW's, else the condition's).
std::error_code socket_error(int code);

}  // namespace vyrel::platform
