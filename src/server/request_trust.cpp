#include "server/request_trust.hpp"

#include <algorithm>
#include <boost/beast/core/string.hpp>
#include <charconv>
#include <utility>

#include "base/system_texts.hpp"
#include "server/request_head.hpp"
#include "text/ascii.hpp"

namespace vyrel::http {
namespace {

constexpr unsigned HTTP_PORT = 80;
constexpr unsigned HTTPS_PORT = 443;
// The header in which the tunnel's connector names the visitor's own address.
constexpr std::string_view CONNECTING_IP_HEADER = "cf-connecting-ip";

template <class Name>
std::string_view field(const bhttp::request_header<>& header, Name name) {
    const auto found = header.find(name);
    if (found == header.end()) return {};
    return {found->value().data(), found->value().size()};
}

bool is_name_character(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

std::optional<std::string> canonical_ip(std::string_view text) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(std::string(text), ec);
    if (ec) return std::nullopt;
    return address.to_string();
}

// The port an origin or host means when none is written.
unsigned effective_port(const Authority& authority, unsigned scheme_default) {
    return authority.port.value_or(scheme_default);
}

}  // namespace

std::optional<Authority> parse_authority(std::string_view text) {
    Authority authority;
    std::string_view host = text;
    std::string_view port;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = text.substr(1, close - 1);
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
        boost::system::error_code ec;
        const auto v6 = boost::asio::ip::make_address_v6(std::string(host), ec);
        if (ec) return std::nullopt;
        authority.host = v6.to_string();
        authority.is_ip_literal = true;
    } else {
        const auto colon = text.find(':');
        if (colon != std::string_view::npos) {
            host = text.substr(0, colon);
            port = text.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        authority.host = ascii_lower(host);
        if (authority.host.ends_with('.')) authority.host.pop_back();  // "localhost." is localhost
        if (authority.host.empty() ||
            !std::all_of(authority.host.begin(), authority.host.end(), is_name_character)) {
            return std::nullopt;
        }
        boost::system::error_code ec;
        const auto v4 = boost::asio::ip::make_address_v4(authority.host, ec);
        if (!ec) {
            authority.host = v4.to_string();
            authority.is_ip_literal = true;
        }
    }
    if (!port.empty()) {
        unsigned value = 0;
        const auto parsed = std::from_chars(port.data(), port.data() + port.size(), value);
        if (parsed.ec != std::errc{} || parsed.ptr != port.data() + port.size() || value == 0 ||
            value > 65535) {
            return std::nullopt;
        }
        authority.port = value;
    }
    return authority;
}

std::optional<Origin> parse_origin(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos) return std::nullopt;
    Origin origin;
    origin.scheme = ascii_lower(text.substr(0, separator));
    auto authority = parse_authority(text.substr(separator + 3));
    if (!authority) return std::nullopt;
    origin.authority = std::move(*authority);
    return origin;
}

std::vector<std::string> machine_names_from_host_name(std::string_view host_name) {
    std::vector<std::string> names;
    const auto add = [&names](std::string name) {
        if (name.empty() || name == ".local") return;
        if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
    };
    std::string full = ascii_lower(host_name);
    if (full.ends_with('.')) full.pop_back();
    if (full.empty()) return names;
    const std::string first_label = full.substr(0, full.find('.'));
    add(full);
    add(full.ends_with(".local") ? full : full + ".local");
    add(first_label);
    add(first_label + ".local");
    return names;
}

RequestTrust::RequestTrust(TrustNames names) : names_(std::move(names)) {
    for (auto& name : names_.machine_names) name = ascii_lower(name);
}

bool RequestTrust::host_allowed(const Authority& host, bool& through_tunnel) const {
    through_tunnel = false;
    if (host.is_ip_literal || host.host == "localhost") return true;
    if (std::find(names_.machine_names.begin(), names_.machine_names.end(), host.host) !=
        names_.machine_names.end()) {
        return true;
    }
    if (names_.lan_names) {
        const auto lan = names_.lan_names();
        if (std::find(lan.begin(), lan.end(), host.host) != lan.end()) return true;
    }
    if (names_.tunnel_host) {
        if (const auto tunnel = names_.tunnel_host();
            tunnel && !tunnel->empty() && ascii_lower(*tunnel) == host.host) {
            through_tunnel = true;
            return true;
        }
    }
    return false;
}

RequestTrust::Verdict RequestTrust::check(const bhttp::request_header<>& header,
                                          const boost::asio::ip::address& socket_peer) const {
    Verdict verdict;
    auto peer_address = socket_peer;
    if (peer_address.is_v6() && peer_address.to_v6().is_v4_mapped()) {
        peer_address = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, peer_address.to_v6());
    }
    verdict.visitor.peer = peer_address.to_string();
    const std::string_view host_text = field(header, bhttp::field::host);
    if (host_text.empty()) {
        verdict.refusal = Response::detail(400, MISSING_HOST_TEXT);
        return verdict;
    }
    const auto host = parse_authority(host_text);
    bool through_tunnel = false;
    if (!host || !host_allowed(*host, through_tunnel)) {
        verdict.refusal = Response::detail(421, FOREIGN_HOST_TEXT);
        return verdict;
    }
    verdict.visitor.through_tunnel = through_tunnel;
    // Every tunnel visitor reaches us from the connector on this machine, which names the visitor.
    if (through_tunnel && peer_address.is_loopback()) {
        if (const auto named = canonical_ip(field(
                header, beast::string_view(CONNECTING_IP_HEADER.data(), CONNECTING_IP_HEADER.size())))) {
            verdict.visitor.peer = "tunnel " + *named;
        }
    }

    const bool changes_state =
        (header.method() != bhttp::verb::get && header.method() != bhttp::verb::head) ||
        is_websocket_request(header);
    const auto origin_field = header.find(bhttp::field::origin);
    if (!changes_state || origin_field == header.end()) return verdict;
    const std::string_view origin_text(origin_field->value().data(), origin_field->value().size());
    const auto origin = parse_origin(origin_text);
    bool own = false;
    if (origin && origin->authority.host == host->host) {
        if (through_tunnel) {
            own = origin->scheme == "https" &&
                  effective_port(origin->authority, HTTPS_PORT) == effective_port(*host, HTTPS_PORT);
        } else {
            own = origin->scheme == "http" &&
                  effective_port(origin->authority, HTTP_PORT) == effective_port(*host, HTTP_PORT);
        }
    }
    if (!own) verdict.refusal = Response::detail(403, FOREIGN_ORIGIN_TEXT);
    return verdict;
}

Response RequestTrust::tunnel_refusal() { return Response::detail(403, TUNNEL_REFUSAL_TEXT); }

}  // namespace vyrel::http
