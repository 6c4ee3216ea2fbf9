#include "core/network.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/serial_worker.hpp"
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

// The list as last looked up and the worker that looks again.
class LocalAddressCache {
  public:
    // Never destroyed: the worker may still be inside a look-up while static objects are torn down.
    static LocalAddressCache& instance() {
        static auto* cache = new LocalAddressCache;
        return *cache;
    }

    std::vector<std::string> get() {
        std::unique_lock lock(mutex_);
        if (!looked_up_) {
            start_look_up(lock);
            looked_up_changed_.wait(lock, [&] { return looked_up_; });
        } else if (std::chrono::steady_clock::now() - looked_up_at_ > LOCAL_ADDRESSES_MAX_AGE) {
            start_look_up(lock);
        }
        return addresses_;
    }

  private:
    void start_look_up(std::unique_lock<std::mutex>&) {
        if (looking_up_) return;
        looking_up_ = true;
        worker_.post([this] {
            auto addresses = look_up_local_ips();
            {
                std::lock_guard lock(mutex_);
                addresses_ = std::move(addresses);
                looked_up_at_ = std::chrono::steady_clock::now();
                looked_up_ = true;
                looking_up_ = false;
            }
            looked_up_changed_.notify_all();
        });
    }

    std::mutex mutex_;
    std::condition_variable looked_up_changed_;
    std::vector<std::string> addresses_;
    std::chrono::steady_clock::time_point looked_up_at_;
    bool looked_up_ = false;
    bool looking_up_ = false;
    SerialWorker worker_{1};
};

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

std::vector<std::string> look_up_local_ips() {
    return merge_local_addresses(route_probe(), resolve_host_name());
}

std::vector<std::string> get_local_ips() { return LocalAddressCache::instance().get(); }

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
