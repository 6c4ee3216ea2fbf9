#include "core/network.hpp"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "core/serial_worker.hpp"
#include "platform/address_changes.hpp"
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

// The names the resolver gives `addresses` (each looked up in reverse), lower case, each once.
std::vector<std::string> reverse_names(const std::vector<std::string>& addresses) {
    std::vector<std::string> names;
    asio::io_context io;
    udp::resolver resolver(io);
    for (const auto& text : addresses) {
        boost::system::error_code ec;
        const auto address = asio::ip::make_address(text, ec);
        if (ec || address.is_loopback()) continue;
        const auto results = resolver.resolve(udp::endpoint(address, 0), ec);
        if (ec) continue;
        for (const auto& entry : results) {
            std::string name = entry.host_name();
            for (char& c : name) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            if (name.ends_with('.')) name.pop_back();
            boost::system::error_code numeric;
            asio::ip::make_address(name, numeric);
            // No name for the address: the resolver gives it back in digits.
            if (name.empty() || !numeric.failed()) continue;
            if (std::find(names.begin(), names.end(), name) == names.end()) names.push_back(std::move(name));
        }
    }
    return names;
}

// The list as last looked up, the worker that looks again, and the watch that tells it when.
class LocalAddressCache {
  public:
    // Never destroyed: the worker and the watch may still be inside a look-up or a wait while static
    // objects are torn down.
    static LocalAddressCache& instance() {
        static auto* cache = new LocalAddressCache;
        return *cache;
    }

    std::vector<std::string> get() {
        std::unique_lock lock(mutex_);
        if (!watching_) start_watching();
        if (looked_up_ == 0) {
            // The first read of the process waits for the first look-up, however long it takes.
            const std::uint64_t wanted = ask_for_look_up(lock);
            looked_up_changed_.wait(lock, [&] { return looked_up_ >= wanted; });
        }
        if (changes_.take()) change_look_up_ = ask_for_look_up(lock);
        // News of a change the list does not have yet: this read waits for the look-up that has it.
        looked_up_changed_.wait_for(lock, ADDRESS_CHANGE_WAIT, [&] { return looked_up_ >= change_look_up_; });
        return addresses_;
    }

    std::vector<std::string> names() {
        const std::lock_guard lock(mutex_);
        return names_;
    }

    void add_listener(std::function<void()> listener) {
        const std::lock_guard lock(mutex_);
        listeners_.push_back(std::move(listener));
    }

  private:
    // Starts the watch, and the thread that waits for its news (and for the safety net's period).
    void start_watching() {
        watching_ = true;
        std::error_code ignored;  // without news, the safety net's period still holds
        changes_.start(ignored);
        std::thread([this] {
            for (;;) {
                changes_.wait(std::chrono::duration_cast<std::chrono::milliseconds>(LOCAL_ADDRESSES_REFRESH));
                std::unique_lock lock(mutex_);
                const std::uint64_t wanted = ask_for_look_up(lock);
                if (changes_.take()) change_look_up_ = wanted;
            }
        }).detach();
    }

    // Asks the worker for a look-up that starts after this call; the number it will count as done.
    std::uint64_t ask_for_look_up(std::unique_lock<std::mutex>&) {
        const std::uint64_t wanted = ++asked_;
        if (!looking_up_) {
            looking_up_ = true;
            worker_.post([this] { look_up_while_asked(); });
        }
        return wanted;
    }

    void look_up_while_asked() {
        std::unique_lock lock(mutex_);
        while (looked_up_ < asked_) {
            const std::uint64_t covering = asked_;
            lock.unlock();
            auto addresses = look_up_local_ips();
            lock.lock();
            const bool first = looked_up_ == 0;
            const bool changed = !first && addresses != addresses_;
            addresses_ = std::move(addresses);
            looked_up_ = covering;
            looked_up_changed_.notify_all();
            // The names follow the list; unchanged, they are asked for again only now and then, so
            // the safety net's look-ups do not query the network's DNS server every few seconds.
            if (first || changed || std::chrono::steady_clock::now() - named_at_ >= LOCAL_NAMES_REFRESH)
                ask_for_names(lock);
            const auto listeners = changed ? listeners_ : decltype(listeners_){};
            lock.unlock();
            for (const auto& listener : listeners) listener();
            lock.lock();
        }
        looking_up_ = false;
    }

    // The names of the list now, looked up on a worker of their own: a reverse look-up may wait long
    // for a DNS server, and the next change of the list must not wait behind it.
    void ask_for_names(std::unique_lock<std::mutex>&) {
        if (naming_) return;  // the look-up waiting to run takes the list as it is then
        naming_ = true;
        named_at_ = std::chrono::steady_clock::now();
        names_worker_.post([this] {
            std::unique_lock lock(mutex_);
            naming_ = false;
            const auto addresses = addresses_;
            lock.unlock();
            auto names = reverse_names(addresses);
            lock.lock();
            names_ = std::move(names);
        });
    }

    std::mutex mutex_;
    std::condition_variable looked_up_changed_;
    std::vector<std::string> addresses_;
    std::uint64_t asked_ = 0;           // look-ups asked for
    std::uint64_t looked_up_ = 0;       // the last asked for that a finished look-up covers
    std::uint64_t change_look_up_ = 0;  // the look-up that covers the latest change the system told of
    bool looking_up_ = false;
    bool watching_ = false;
    bool naming_ = false;                             // a names look-up is waiting to run
    std::chrono::steady_clock::time_point named_at_;  // when the latest one was asked for
    std::vector<std::string> names_;
    std::vector<std::function<void()>> listeners_;
    platform::AddressChanges changes_;
    SerialWorker worker_{1};
    SerialWorker names_worker_{1};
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

std::vector<std::string> get_local_names() { return LocalAddressCache::instance().names(); }

void on_local_ips_changed(std::function<void()> listener) {
    LocalAddressCache::instance().add_listener(std::move(listener));
}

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
