#include "core/network.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>

#include "platform/system.hpp"

namespace vyrel {
namespace {

namespace asio = boost::asio;
using asio::ip::udp;

constexpr auto ROUTE_PROBE_TIMEOUT = std::chrono::milliseconds(500);
constexpr const char* LOOPBACK_FALLBACK = "127.0.0.1";

// The canonical dotted-decimal text of `text` when it is an IPv4 address worth showing.
std::optional<std::string> usable_ipv4(const std::string& text) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    if (ec || !address.is_v4()) return std::nullopt;
    const auto v4 = address.to_v4();
    // 0.0.0.0 is no address a phone could reach; loopback only reaches this PC itself.
    if (v4 == asio::ip::address_v4::any() || v4.is_loopback()) return std::nullopt;
    return v4.to_string();
}

// The local address the system picks for a datagram towards the probe address. A datagram
// socket's connect only chooses the route; no packet leaves the machine.
std::optional<std::string> route_probe() {
    try {
        boost::system::error_code connect_error = asio::error::would_block;  // outlives the handler
        asio::io_context io;
        udp::socket socket(io, udp::v4());
        const udp::endpoint destination(asio::ip::make_address_v4(ROUTE_PROBE_ADDRESS), ROUTE_PROBE_PORT);
        socket.async_connect(destination, [&](const boost::system::error_code& ec) { connect_error = ec; });
        io.run_for(ROUTE_PROBE_TIMEOUT);
        if (connect_error) return std::nullopt;  // no route, or the time-out ran out
        boost::system::error_code ec;
        const auto local = socket.local_endpoint(ec);
        if (ec) return std::nullopt;
        return local.address().to_string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Every address the system resolver gives for this computer's host name, any family, in its order.
std::vector<std::string> resolve_host_name() {
    std::vector<std::string> addresses;
    try {
        const std::string host = platform::host_name();
        if (host.empty()) return addresses;
        asio::io_context io;
        udp::resolver resolver(io);
        boost::system::error_code ec;
        // No flags: in particular no "address configured" filter, so the answer is the resolver's own.
        const auto results = resolver.resolve(host, "", udp::resolver::flags(), ec);
        if (ec) return addresses;
        for (const auto& entry : results) addresses.push_back(entry.endpoint().address().to_string());
    } catch (const std::exception&) {
        // A failure ends the stage; what was gathered so far stays.
    }
    return addresses;
}

}  // namespace

std::vector<std::string> merge_local_addresses(const std::optional<std::string>& route_probe_address,
                                               const std::vector<std::string>& resolved_addresses) {
    std::vector<std::string> list;
    const auto add = [&list](const std::string& text) {
        const auto address = usable_ipv4(text);
        if (address && std::find(list.begin(), list.end(), *address) == list.end()) list.push_back(*address);
    };
    if (route_probe_address) add(*route_probe_address);
    for (const auto& text : resolved_addresses) add(text);
    if (list.empty()) list.emplace_back(LOOPBACK_FALLBACK);
    return list;
}

std::vector<std::string> get_local_ips() { return merge_local_addresses(route_probe(), resolve_host_name()); }

std::string get_primary_ip() { return get_local_ips().front(); }

std::string local_url(std::string_view ip, int port) {
    return "http://" + std::string(ip) + ":" + std::to_string(port);
}

std::string local_url(int port) { return local_url(get_primary_ip(), port); }

std::string localhost_url(int port) { return local_url("localhost", port); }

std::string phone_url(const std::optional<std::string>& public_url, std::string_view local_url) {
    return public_url && !public_url->empty() ? *public_url : std::string(local_url);
}

std::string upload_url(const std::optional<std::string>& public_url, std::string_view local_url) {
    return phone_url(public_url, local_url) + std::string(UPLOAD_PATH);
}

}  // namespace vyrel
