#pragma once
// The headers every reply carries so that no other site can frame our page, load it as something else
// or learn where it came from, and so that the page itself runs only what we serve.
#include <string>
#include <string_view>

#include "server/http_message.hpp"

namespace vyrel::http {

// The page's Content-Security-Policy for a request whose Host is `host` (already checked: one of this
// PC's names, or the tunnel's): scripts, styles, images and fonts from our own origin only, requests to
// it and to its own live channel (ws:// and wss:// of the same host, which older browsers do not count
// as 'self'), and no frame may hold it. An empty or unreadable `host` leaves out the live channel.
std::string content_security_policy(std::string_view host);

// Adds Content-Security-Policy, X-Frame-Options, X-Content-Type-Options and Referrer-Policy to
// `response`, for a request whose Host is `host`.
void add_security_headers(Response& response, std::string_view host);

}  // namespace vyrel::http
