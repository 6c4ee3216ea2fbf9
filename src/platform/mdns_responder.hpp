#pragma once
// The system's DNS-SD responder over multicast DNS: it probes, announces, answers queries and says
// goodbye on our behalf. One responder holds at most one registered service.
//
// Linux (Avahi client, linux/mdns_responder.cpp). The avahi-daemon already owns a host name and
// publishes the addresses of the interfaces it serves, each on its own link. What we announce:
//   - the SRV record (target: the description's host name), the TXT record in the given order and
//     the PTR records of the service type, over IPv4 on every interface Avahi serves;
//   - an A record "host -> address" only when Avahi's own host name is not that host (compared
//     without regard to case). When it is, Avahi's own address records already answer for it, and
//     a second A record of ours would collide with them. Ours is published without a reverse
//     (PTR) record, since Avahi already publishes the reverse name of its own addresses. When another
//     local client already publishes an address for the host (a second copy of this program, say),
//     that one answers and ours is left out.
//   - A name conflict, on this computer or on the network, makes Avahi's alternative name
//     ("Vyrel #2", "Vyrel #3", ...) the instance name; register_service returns the name in use.
// The responder's work runs on an Avahi threaded poll, the responder's own thread.
//
// Windows (windows/mdns_responder.cpp): DnsServiceRegister / DnsServiceDeRegister from dnsapi.dll,
// looked up at run time because they are missing before Windows 10 1809 and in Wine; the same
// description maps onto DNS_SERVICE_INSTANCE (instance name, host name, IPv4 address, port, TXT keys
// and values).
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>
#include <vector>

namespace vyrel::platform {

// What one service registration announces. Names are fully qualified with a trailing dot.
struct MdnsServiceInfo {
    std::string service_type;               // "_http._tcp.local."
    std::string service_name;               // the instance's first label: "Vyrel"
    std::string host_name;                  // target of the SRV record: "mypc.local."
    std::array<std::uint8_t, 4> address{};  // the one IPv4 address, network order
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;  // keys and values, in wire order

    // "{service_name}.{service_type}"
    std::string instance_name() const { return service_name + "." + service_type; }
};

// The failures that are the responder's use rather than the system's.
enum class MdnsError {
    closed = 1,          // "the responder is closed" (or was never connected)
    already_registered,  // "a service is already registered"
    not_registered,      // "no service is registered"
    names_taken,         // the name and every alternative tried are taken
    not_confirmed,       // the responder did not confirm the registration within the time-out
    no_event_loop,       // Linux: Avahi's threaded poll could not be made or started
    not_available,       // Windows: DnsServiceRegister is missing (before Windows 10 1809, Wine)
};
const std::error_category& mdns_category();
std::error_code make_error_code(MdnsError error);

// Every call that can fail returns false (or an empty name) and sets `ec`: an MdnsError, or the
// system responder's own code (Linux: an Avahi error, whose message is avahi_strerror's, "Daemon
// not running"; Windows: a Win32 error).
class MdnsResponder {
  public:
    MdnsResponder();  // not connected yet
    ~MdnsResponder();
    MdnsResponder(const MdnsResponder&) = delete;
    MdnsResponder& operator=(const MdnsResponder&) = delete;

    // Connects to the system's responder with its default settings; std::errc::already_connected
    // when it is connected already.
    bool connect(std::error_code& ec);

    // Registers the service and waits, at most `timeout`, until the responder has probed and
    // announced it. Returns the instance's first label as registered (an alternative name after a
    // conflict); empty on failure or time-out (MdnsError::not_confirmed), and nothing stays
    // announced then.
    std::string register_service(const MdnsServiceInfo& info, std::chrono::milliseconds timeout,
                                 std::error_code& ec);

    // Withdraws the registration (the responder sends goodbye packets). MdnsError::not_registered
    // when there is no established registration.
    bool unregister_service(std::error_code& ec);

    // Disconnects from the responder and ends its thread. Safe to call more than once; the
    // destructor does it too.
    void close();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vyrel::platform

template <>
struct std::is_error_code_enum<vyrel::platform::MdnsError> : std::true_type {};
