#include "server/security_headers.hpp"

#include "server/request_trust.hpp"

namespace vyrel::http {

std::string content_security_policy(std::string_view host) {
    std::string connect = "connect-src 'self'";
    if (const auto authority = parse_authority(host)) {
        // Rebuilt from what was parsed, so nothing the client wrote but a host and port reaches the header.
        std::string own =
            authority->host.find(':') != std::string::npos ? "[" + authority->host + "]" : authority->host;
        if (authority->port) own += ":" + std::to_string(*authority->port);
        connect += " ws://" + own + " wss://" + own;
    }
    return "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'; img-src 'self'; "
           "font-src 'self'; " +
           connect + "; object-src 'none'; base-uri 'none'; form-action 'self'; frame-ancestors 'none'";
}

void add_security_headers(Response& response, std::string_view host) {
    response.headers.emplace_back("Content-Security-Policy", content_security_policy(host));
    response.headers.emplace_back("X-Frame-Options", "DENY");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
}

}  // namespace vyrel::http
