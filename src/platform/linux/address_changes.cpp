#include "platform/address_changes.hpp"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace vyrel::platform {

struct AddressChanges::State {
    int netlink = -1;
    int wake = -1;       // an eventfd: readable once wake() was called
    std::mutex reading;  // take() from any thread
    ~State() {
        if (netlink >= 0) ::close(netlink);
        if (wake >= 0) ::close(wake);
    }
};

void AddressChanges::StateDeleter::operator()(State* state) const noexcept { delete state; }

bool AddressChanges::start(std::error_code& ec) {
    auto state = std::unique_ptr<State, StateDeleter>(new State);
    state->netlink = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (state->netlink < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV4_ROUTE;
    if (::bind(state->netlink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    state->wake = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (state->wake < 0) {
        ec.assign(errno, std::generic_category());
        return false;
    }
    state_ = std::move(state);
    ec.clear();
    return true;
}

bool AddressChanges::take() {
    if (!state_) return false;
    const std::lock_guard lock(state_->reading);
    alignas(nlmsghdr) std::array<char, 8192> buffer;
    bool changed = false;
    for (;;) {
        const ssize_t n = ::recv(state_->netlink, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == ENOBUFS) changed = true;  // the queue overflowed: news were lost
            break;
        }
        if (n == 0) break;
        auto length = static_cast<std::uint32_t>(n);
        for (auto* message = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(message, length);
             message = NLMSG_NEXT(message, length)) {
            switch (message->nlmsg_type) {
                case RTM_NEWADDR:
                case RTM_DELADDR:
                case RTM_NEWROUTE:
                case RTM_DELROUTE:
                    changed = true;
                    break;
                default:
                    break;
            }
        }
    }
    return changed;
}

bool AddressChanges::wait(std::chrono::milliseconds timeout) {
    if (!state_) {
        ::poll(nullptr, 0, static_cast<int>(timeout.count()));
        return false;
    }
    std::array<pollfd, 2> fds{{{state_->netlink, POLLIN, 0}, {state_->wake, POLLIN, 0}}};
    const int ready = ::poll(fds.data(), fds.size(), static_cast<int>(timeout.count()));
    return ready > 0 && (fds[0].revents & POLLIN) != 0 && (fds[1].revents & POLLIN) == 0;
}

void AddressChanges::wake() {
    if (!state_) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(state_->wake, &one, sizeof one);
}

}  // namespace vyrel::platform
