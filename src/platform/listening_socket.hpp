#pragma once
// How the server's listening socket is set up on this system.

namespace vyrel::platform {

// Whether the listening socket sets SO_REUSEADDR. Linux: yes, so a restarted program can bind its port
// while the last run's connections wait out TIME_WAIT. Windows: no, since there the option would let
// us share a port another program listens on.
bool listener_reuses_address();

}  // namespace vyrel::platform
