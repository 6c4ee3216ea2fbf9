#pragma once
// Who sent a request, as the trust rules (server/request_trust.hpp) found it; handlers read it to
// decide what they may tell.
#include <string>

namespace vyrel::http {

// Who a request comes from, as the server's rules see it.
struct Visitor {
    // The Host was the public tunnel's host: a phone somewhere on the internet.
    bool through_tunnel = false;
    // Whom the per-peer limits count this request against: the socket's address, or for a tunnel
    // visitor reaching us through the local connector, the address the connector names.
    std::string peer;

    bool may_see_paths() const { return !through_tunnel; }
    bool may_see_addresses() const { return !through_tunnel; }
};

}  // namespace vyrel::http
