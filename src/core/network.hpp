#pragma once
// The PC's IPv4 addresses as a phone on the same network would reach them, and the addresses of
// the web service built from them. The route probe and the resolver may take long (a slow DNS
// server), so they run on the address worker, and readers get the list as last looked up. The list
// follows the system: each change of address or route it tells of (platform::AddressChanges) is looked
// up again at once, and a reader that finds such news not yet in the list waits for that look-up
// (ADDRESS_CHANGE_WAIT at most), so the first read after a change has the new list. A look-up every
// LOCAL_ADDRESSES_REFRESH catches what no notification tells (a resolver's answer that changed).
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vyrel {

// Destination of the route probe. Only used to let the system pick the outgoing interface;
// nothing is ever sent to it.
inline constexpr const char* ROUTE_PROBE_ADDRESS = "8.8.8.8";
inline constexpr unsigned short ROUTE_PROBE_PORT = 80;

// The safety net's period: the list is looked up again this often whatever the system tells.
inline constexpr auto LOCAL_ADDRESSES_REFRESH = std::chrono::seconds(5);
// How often the names of an unchanged list are looked up again (a changed list's at once).
inline constexpr auto LOCAL_NAMES_REFRESH = std::chrono::minutes(5);
// The longest a reader waits for the look-up of a change the system told of (the route probe alone may
// take half a second); past it the reader goes on with the list it has.
inline constexpr auto ADDRESS_CHANGE_WAIT = std::chrono::seconds(1);

// The address on the default route first, then the host name's other IPv4 addresses in resolver
// order. No loopback, no IPv6, no duplicates; "127.0.0.1" alone when nothing else is found.
// The list as last looked up; the very first call of the process waits for the first look-up, so the
// program makes it on the main thread before the server starts.
std::vector<std::string> get_local_ips();

// The names the system's resolver gives the addresses of get_local_ips() (a reverse look-up of each,
// made on a worker of its own after each look-up that changed the list, and every LOCAL_NAMES_REFRESH:
// "pc.fritz.box" where the router's DNS names the PC so), in lower case without a final dot; addresses it
// names none for give nothing. As last looked up: never waits (empty until the first look-up has them).
std::vector<std::string> get_local_names();

// Calls `listener` on the address worker after each look-up whose list differs from the one before.
// It must only post work elsewhere (the window posts to its UI thread). Listeners are never removed.
void on_local_ips_changed(std::function<void()> listener);

// The same list looked up now, on the calling thread: the worker's job.
std::vector<std::string> look_up_local_ips();

// The first entry of get_local_ips().
std::string get_primary_ip();

// "http://{ip}:{port}", no trailing slash.
std::string local_url(std::string_view ip, int port);
// local_url of the primary address.
std::string local_url(int port);

// "http://localhost:{port}": the page as a browser on this PC opens it.
std::string localhost_url(int port);

// The address a phone is given: the tunnel's public URL when there is one (and it is not empty),
// else `local_url`.
std::string phone_url(const std::optional<std::string>& public_url, std::string_view local_url);

inline constexpr std::string_view UPLOAD_PATH = "/api/upload";

// phone_url followed by UPLOAD_PATH: where the share-sheet shortcut posts.
std::string upload_url(const std::optional<std::string>& public_url, std::string_view local_url);

// The merge behind get_local_ips(): the probe's address (when there was one) first, then the
// resolver's results in their order, keeping only IPv4 addresses that are neither loopback nor
// 0.0.0.0, each once. Never empty.
std::vector<std::string> merge_local_addresses(const std::optional<std::string>& route_probe_address,
                                               const std::vector<std::string>& resolved_addresses);

}  // namespace vyrel
