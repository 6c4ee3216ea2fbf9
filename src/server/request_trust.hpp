#pragma once
// Who is asking, and whether they may. Every request header passes here before it is routed:
//   - the Host check: only names that cannot be rebound to another machine (IP literals, localhost)
//     and the names of this PC (its host name, and what its own resolver calls its addresses) and of
//     the public tunnel are served, so a foreign site that points its
//     own name at us (DNS rebinding) gets nothing;
//   - the Origin check: a browser names the page that made a request; a request that changes
//     something (any method but GET and HEAD, and every WebSocket upgrade) from a page that is not
//     our own is refused. Senders that are not browsers send no Origin and pass;
//   - the visitor: a request whose Host is the tunnel's host came through the public tunnel. Such a
//     visitor may send files but not drive the PC, and is never told its paths.
#include <boost/asio/ip/address.hpp>
#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server/http_message.hpp"
#include "server/visitor.hpp"

namespace vyrel::http {

// A Host or Origin authority: the host in lower case (an IPv6 literal without its brackets, IP
// literals in their canonical form) and the port when one was written.
struct Authority {
    std::string host;
    std::optional<unsigned> port;
    bool is_ip_literal = false;
};

// "host", "host:port", "[v6]" or "[v6]:port"; nullopt for anything else (user info, paths, bad ports).
std::optional<Authority> parse_authority(std::string_view text);

// An Origin header's scheme and authority; nullopt for "null" and for anything not scheme://authority.
struct Origin {
    std::string scheme;
    Authority authority;
};
std::optional<Origin> parse_origin(std::string_view text);

struct TrustNames {
    // This PC's names as a LAN resolves them: the host name, its first label and both with ".local".
    // Compared without regard to case.
    std::vector<std::string> machine_names;
    // The public tunnel's host name while the tunnel has one ("abc.trycloudflare.com"). Any thread.
    std::function<std::optional<std::string>()> tunnel_host;
    // The names the PC's own resolver gives its current addresses ("pc.fritz.box"), lower case, as last
    // looked up (never a look-up of its own: core/network's get_local_names). Any thread.
    std::function<std::vector<std::string>()> lan_names;
};

// The names of this PC from its host name: "Ofis-PC.lan" gives ofis-pc.lan, ofis-pc.lan.local,
// ofis-pc and ofis-pc.local.
std::vector<std::string> machine_names_from_host_name(std::string_view host_name);

class RequestTrust {
  public:
    explicit RequestTrust(TrustNames names);

    struct Verdict {
        std::optional<Response> refusal;  // set: answer this and run nothing
        Visitor visitor;
    };
    // The Host and Origin checks for one request header from `socket_peer`.
    Verdict check(const bhttp::request_header<>& header, const boost::asio::ip::address& socket_peer) const;

    // The reply to a tunnel visitor asking for something only the PC's own network may do.
    static Response tunnel_refusal();

  private:
    bool host_allowed(const Authority& host, bool& through_tunnel) const;

    TrustNames names_;
};

}  // namespace vyrel::http
