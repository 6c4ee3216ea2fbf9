#include "core/mdns_advertiser.hpp"

#include <boost/asio/ip/address_v4.hpp>
#include <chrono>
#include <exception>
#include <stdexcept>
#include <system_error>

#include "base/log.hpp"
#include "core/network.hpp"
#include "platform/system.hpp"
#include "text/ascii.hpp"

namespace vyrel {
namespace {

constexpr std::string_view TAG = "mDNS";

std::array<std::uint8_t, 4> ipv4_bytes(std::string_view ip) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address_v4(std::string(ip), ec);
    if (ec) throw std::invalid_argument("not an IPv4 address: '" + std::string(ip) + "'");
    return address.to_bytes();
}

// mDNS host names are single labels under "local."; a host name given with a domain
// ("box.example.org") is announced by its first label, as the system's responder does.
std::string local_host_label(std::string_view computer_host_name) {
    return ascii_lower(computer_host_name.substr(0, computer_host_name.find('.')));
}

// The responder's failure in words, with the values that are ours to name.
std::string failure_text(const std::error_code& ec, const std::string& service_name) {
    if (ec == platform::MdnsError::names_taken)
        return "the name '" + service_name + "' and its alternatives are all taken";
    if (ec == platform::MdnsError::not_confirmed)
        return ec.message() + " within " + std::to_string(MDNS_REGISTER_TIMEOUT_MS) + " ms";
    return ec.message();
}

void warn(const std::string& why) { log_line(TAG, "Warning: Could not register mDNS service: " + why); }

}  // namespace

platform::MdnsServiceInfo build_service_info(std::string_view service_name, int port,
                                             std::string_view computer_host_name, std::string_view ip) {
    const auto host = local_host_label(computer_host_name);
    if (host.empty()) throw std::invalid_argument("the computer has no host name");
    if (port < 0 || port > 65535) throw std::invalid_argument("port out of range: " + std::to_string(port));
    platform::MdnsServiceInfo info;
    info.service_type = std::string(MDNS_SERVICE_TYPE);
    info.service_name = std::string(service_name);
    info.host_name = host + ".local.";
    info.address = ipv4_bytes(ip);
    info.port = static_cast<std::uint16_t>(port);
    info.txt = {{"path", "/"}, {"app", "Vyrel"}, {"version", "1.0"}};
    return info;
}

MDNSAdvertiser::MDNSAdvertiser(int port, std::string service_name)
    : port_(port), service_name_(std::move(service_name)) {}

MDNSAdvertiser::~MDNSAdvertiser() = default;

void MDNSAdvertiser::start(int port) {
    port_ = port;
    start();
}

void MDNSAdvertiser::start() {
    try {
        const auto ip = get_primary_ip();
        ipv4_bytes(ip);
        auto responder = std::make_unique<platform::MdnsResponder>();
        std::error_code ec;
        if (!responder->connect(ec)) return warn(failure_text(ec, service_name_));
        responder_ = std::move(responder);
        service_info_ = build_service_info(service_name_, port_, platform::host_name(), ip);
        const auto registered = responder_->register_service(
            *service_info_, std::chrono::milliseconds(MDNS_REGISTER_TIMEOUT_MS), ec);
        if (registered.empty()) return warn(failure_text(ec, service_name_));
        log_line(TAG, "Registered service: " + service_name_ + " at " + ip + ":" + std::to_string(port_) +
                          " (vyrel.local)");
        if (registered != service_name_)
            log_line(TAG,
                     "The name " + service_name_ + " is taken on this network; announced as " + registered);
    } catch (const std::exception& e) {
        warn(e.what());
    }
}

void MDNSAdvertiser::stop() {
    if (!responder_ || !service_info_) return;
    // A failure is not reported: the process is on its way out, and emptying the handle below
    // disconnects from the responder all the same.
    std::error_code ec;
    if (responder_->unregister_service(ec)) {
        responder_->close();
        log_line(TAG, "Service stopped.");
    }
    responder_.reset();
    service_info_.reset();
}

}  // namespace vyrel
