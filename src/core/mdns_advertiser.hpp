#pragma once
// The announcement of the web service on the local network (DNS-SD over multicast DNS), so that
// devices browsing for web services find it without typing an address.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/mdns_responder.hpp"

namespace vyrel {

inline constexpr std::string_view MDNS_SERVICE_TYPE = "_http._tcp.local.";
inline constexpr std::string_view MDNS_DEFAULT_SERVICE_NAME = "Vyrel";
// Registration includes the responder's probing for the name (about a second); a responder that
// does not answer within this time counts as failed so the server does not wait for ever.
inline constexpr int MDNS_REGISTER_TIMEOUT_MS = 5000;

// The description announced for `service_name` on `port`: host "{host}.local." with the first label
// of the computer's host name in lower case, the one IPv4 address `ip`, and the TXT entries
// path=/, app=Vyrel, version=1.0 in that order. Throws std::invalid_argument for an empty host name
// or an `ip` that is not a dotted-decimal IPv4 address.
platform::MdnsServiceInfo build_service_info(std::string_view service_name, int port,
                                             std::string_view computer_host_name, std::string_view ip);

class MDNSAdvertiser {
  public:
    explicit MDNSAdvertiser(int port, std::string service_name = std::string(MDNS_DEFAULT_SERVICE_NAME));
    MDNSAdvertiser(const MDNSAdvertiser&) = delete;
    MDNSAdvertiser& operator=(const MDNSAdvertiser&) = delete;
    ~MDNSAdvertiser();

    // Announces the service; blocks until the responder has registered it or failed. A failure is
    // one warning line on the console, never an exception.
    void start();
    // The same for the port the server really listens on (known only after the command line).
    void start(int port);
    // Withdraws the announcement and closes the responder; does nothing when start kept no
    // responder and description. Never throws.
    void stop();

    int port() const { return port_; }
    const std::string& service_name() const { return service_name_; }
    bool has_responder() const { return responder_ != nullptr; }
    const std::optional<platform::MdnsServiceInfo>& service_info() const { return service_info_; }

  private:
    int port_;
    std::string service_name_;
    std::unique_ptr<platform::MdnsResponder> responder_;
    std::optional<platform::MdnsServiceInfo> service_info_;
};

}  // namespace vyrel
