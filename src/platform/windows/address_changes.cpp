#include "platform/address_changes.hpp"

// The IP helper's notifications need Winsock's address types, which must come before <windows.h>.
// clang-format off
#include <winsock2.h>
#include <ws2ipdef.h>
#include <iphlpapi.h>
#include <netioapi.h>
// clang-format on

#include <atomic>

#include "platform/windows/win_support.hpp"

namespace vyrel::platform {

struct AddressChanges::State {
    std::atomic<bool> changed{false};
    HANDLE news = nullptr;   // an auto-reset event, set by each notification
    HANDLE woken = nullptr;  // a manual-reset event, set by wake()
    HANDLE address_notification = nullptr;
    HANDLE interface_notification = nullptr;
    ~State() {
        // Cancelling waits for callbacks in progress, so none touches the state after this.
        if (address_notification != nullptr) CancelMibChangeNotify2(address_notification);
        if (interface_notification != nullptr) CancelMibChangeNotify2(interface_notification);
        if (news != nullptr) CloseHandle(news);
        if (woken != nullptr) CloseHandle(woken);
    }
    void tell() {
        changed = true;
        SetEvent(news);
    }
};

void AddressChanges::StateDeleter::operator()(State* state) const noexcept { delete state; }

bool AddressChanges::start(std::error_code& ec) {
    auto state = std::unique_ptr<State, StateDeleter>(new State);
    state->news = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    state->woken = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (state->news == nullptr || state->woken == nullptr) {
        ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
        return false;
    }
    // Called on the IP helper's threads.
    const PUNICAST_IPADDRESS_CHANGE_CALLBACK on_address = [](PVOID context, PMIB_UNICASTIPADDRESS_ROW,
                                                             MIB_NOTIFICATION_TYPE) {
        static_cast<State*>(context)->tell();
    };
    const PIPINTERFACE_CHANGE_CALLBACK on_interface = [](PVOID context, PMIB_IPINTERFACE_ROW,
                                                         MIB_NOTIFICATION_TYPE) {
        static_cast<State*>(context)->tell();
    };
    DWORD result =
        NotifyUnicastIpAddressChange(AF_INET, on_address, state.get(), FALSE, &state->address_notification);
    if (result == NO_ERROR)
        result = NotifyIpInterfaceChange(AF_INET, on_interface, state.get(), FALSE,
                                         &state->interface_notification);
    if (result != NO_ERROR) {
        ec.assign(static_cast<int>(result), windows::win32_category());
        return false;
    }
    state_ = std::move(state);
    ec.clear();
    return true;
}

bool AddressChanges::take() { return state_ && state_->changed.exchange(false); }

bool AddressChanges::wait(std::chrono::milliseconds timeout) {
    if (!state_) {
        Sleep(static_cast<DWORD>(timeout.count()));
        return false;
    }
    const HANDLE handles[] = {state_->woken, state_->news};
    const DWORD result = WaitForMultipleObjects(2, handles, FALSE, static_cast<DWORD>(timeout.count()));
    return result == WAIT_OBJECT_0 + 1;
}

void AddressChanges::wake() {
    if (state_) SetEvent(state_->woken);
}

}  // namespace vyrel::platform
