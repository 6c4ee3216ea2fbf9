#pragma once
// Tells when the system's IPv4 addresses or routes change: an address added or removed (a network
// joined or left, a new lease), a default route that moved. Linux: a netlink socket on the address and
// route groups (RTM_NEWADDR, RTM_DELADDR, RTM_NEWROUTE, RTM_DELROUTE); Windows: the IP helper's
// NotifyUnicastIpAddressChange and NotifyIpInterfaceChange. The kernel queues the news within the call
// that made the change, so take() right after it always answers true.
#include <chrono>
#include <memory>
#include <system_error>

namespace vyrel::platform {

class AddressChanges {
  public:
    AddressChanges() = default;  // tells nothing until started

    // Starts listening. False, with `ec` set, when the system will not tell (no netlink, no IP helper).
    bool start(std::error_code& ec);

    // True when a change was told since the last call (or the start), or the system may have dropped
    // news (too many at once). Never waits. Any thread.
    bool take();

    // Waits until news arrive, `timeout` passes or wake() is called; true when news arrived (take()
    // then takes them). A watch that was never started only waits. One thread at a time.
    bool wait(std::chrono::milliseconds timeout);

    // Ends a wait() in progress and every later one at once. Any thread.
    void wake();

    bool started() const { return state_ != nullptr; }

  private:
    struct State;  // each system's own
    struct StateDeleter {
        void operator()(State* state) const noexcept;
    };
    std::unique_ptr<State, StateDeleter> state_;
};

}  // namespace vyrel::platform
