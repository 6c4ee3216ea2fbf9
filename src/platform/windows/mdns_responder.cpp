// The Windows DNS-SD responder (dnsapi.dll, Windows 10 1809 and later). DnsServiceRegister and its
// companions are looked up at run time: older systems and Wine lack them, and a static import would
// keep the program from starting there (Wine loads it, then crashes on the first call). The
// completion callbacks arrive on a thread of the DNS client; the caller waits for them.
#include "platform/mdns_responder.hpp"

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <windns.h>
// clang-format on

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

namespace vyrel::platform {
namespace {

using windows::narrow;
using windows::widen;

#ifndef DNS_REQUEST_PENDING
constexpr DWORD DNS_REQUEST_PENDING = 9506;
#endif

// How long unregister_service waits for the goodbye to be confirmed.
constexpr auto WITHDRAW_TIMEOUT = std::chrono::seconds(2);

using RegisterFunction = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
using DeregisterFunction = DWORD(WINAPI*)(PDNS_SERVICE_REGISTER_REQUEST, PDNS_SERVICE_CANCEL);
using CancelFunction = DWORD(WINAPI*)(PDNS_SERVICE_CANCEL);
using FreeInstanceFunction = VOID(WINAPI*)(PDNS_SERVICE_INSTANCE);

// A Win32 or DNS status that reports a failure; a "success" where a failure was due reads as a
// general failure, so a failed call never leaves `ec` clear.
std::error_code dns_error(DWORD status) {
    return {static_cast<int>(status == ERROR_SUCCESS ? ERROR_GEN_FAILURE : status),
            windows::win32_category()};
}

std::string without_trailing_dot(std::string name) {
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

// What the responder's callbacks reach: it outlives the responder when a callback may still come.
struct Registration {
    std::mutex mutex;
    std::condition_variable changed;
    enum class Step { idle, registering, registered, failed, withdrawing, withdrawn } step = Step::idle;
    DWORD status = ERROR_SUCCESS;
    std::string registered_name;
    FreeInstanceFunction free_instance = nullptr;

    // The request and everything it points to stay in place while the responder may use them.
    std::wstring instance_name;
    std::wstring host_name;
    IP4_ADDRESS address = 0;
    std::vector<std::wstring> keys;
    std::vector<std::wstring> values;
    std::vector<PWSTR> key_pointers;
    std::vector<PWSTR> value_pointers;
    DNS_SERVICE_INSTANCE instance{};
    DNS_SERVICE_REGISTER_REQUEST request{};
    DNS_SERVICE_CANCEL cancel{};
};

VOID WINAPI on_complete(DWORD status, PVOID context, PDNS_SERVICE_INSTANCE instance) {
    auto* registration = static_cast<Registration*>(context);
    {
        std::lock_guard lock(registration->mutex);
        registration->status = status;
        if (registration->step == Registration::Step::registering) {
            registration->step =
                status == ERROR_SUCCESS ? Registration::Step::registered : Registration::Step::failed;
            if (status == ERROR_SUCCESS && instance != nullptr && instance->pszInstanceName != nullptr) {
                registration->registered_name = narrow(instance->pszInstanceName);
            }
        } else if (registration->step == Registration::Step::withdrawing) {
            registration->step = Registration::Step::withdrawn;
        }
    }
    if (instance != nullptr && registration->free_instance != nullptr) registration->free_instance(instance);
    registration->changed.notify_all();
}

}  // namespace

struct MdnsResponder::Impl {
    HMODULE library = nullptr;
    RegisterFunction register_service = nullptr;
    DeregisterFunction deregister_service = nullptr;
    CancelFunction cancel_registration = nullptr;
    FreeInstanceFunction free_instance = nullptr;
    // Left behind on purpose when the responder never confirmed a request: its callback may still
    // come and must find the memory there.
    Registration* registration = nullptr;
    bool closed = true;  // until connect

    ~Impl() { shut_down(); }

    void shut_down() {
        if (registration != nullptr) {
            withdraw_quietly();
            forget_registration();
        }
        closed = true;
        // dnsapi.dll stays loaded: a late callback may still run code inside it.
    }

    void withdraw_quietly() {
        std::error_code ignored;
        withdraw(ignored);
    }

    bool withdraw(std::error_code& ec) {
        Registration& r = *registration;
        std::unique_lock lock(r.mutex);
        if (r.step != Registration::Step::registered) {
            ec = MdnsError::not_registered;
            return false;
        }
        r.step = Registration::Step::withdrawing;
        lock.unlock();
        const DWORD result = deregister_service(&r.request, nullptr);
        lock.lock();
        if (result != DNS_REQUEST_PENDING && result != ERROR_SUCCESS) {
            r.step = Registration::Step::withdrawn;
            ec = dns_error(result);
            return false;
        }
        if (result == DNS_REQUEST_PENDING) {
            r.changed.wait_for(lock, WITHDRAW_TIMEOUT,
                               [&] { return r.step == Registration::Step::withdrawn; });
        }
        ec.clear();
        return true;
    }

    // Frees the registration unless a callback may still be on its way.
    void forget_registration() {
        bool pending = false;
        {
            std::lock_guard lock(registration->mutex);
            pending = registration->step == Registration::Step::registering ||
                      registration->step == Registration::Step::withdrawing;
        }
        if (!pending) delete registration;
        registration = nullptr;
    }
};

MdnsResponder::MdnsResponder() : impl_(std::make_unique<Impl>()) {}

MdnsResponder::~MdnsResponder() = default;

bool MdnsResponder::connect(std::error_code& ec) {
    Impl& impl = *impl_;
    if (!impl.closed) {
        ec = std::make_error_code(std::errc::already_connected);
        return false;
    }
    if (impl.library == nullptr) {
        impl.library = ::LoadLibraryExW(L"dnsapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (impl.library == nullptr) impl.library = ::LoadLibraryW(L"dnsapi.dll");
        if (impl.library == nullptr) {
            ec.assign(static_cast<int>(::GetLastError()), windows::win32_category());
            return false;
        }
    }
    const auto find = [&](const char* name) { return ::GetProcAddress(impl.library, name); };
    impl.register_service =
        reinterpret_cast<RegisterFunction>(reinterpret_cast<void*>(find("DnsServiceRegister")));
    impl.deregister_service =
        reinterpret_cast<DeregisterFunction>(reinterpret_cast<void*>(find("DnsServiceDeRegister")));
    impl.cancel_registration =
        reinterpret_cast<CancelFunction>(reinterpret_cast<void*>(find("DnsServiceRegisterCancel")));
    impl.free_instance =
        reinterpret_cast<FreeInstanceFunction>(reinterpret_cast<void*>(find("DnsServiceFreeInstance")));
    if (impl.register_service == nullptr || impl.deregister_service == nullptr) {
        ec = MdnsError::not_available;
        return false;
    }
    impl.closed = false;
    ec.clear();
    return true;
}

std::string MdnsResponder::register_service(const MdnsServiceInfo& info, std::chrono::milliseconds timeout,
                                            std::error_code& ec) {
    Impl& impl = *impl_;
    if (impl.closed) {
        ec = MdnsError::closed;
        return {};
    }
    if (impl.registration != nullptr) {
        ec = MdnsError::already_registered;
        return {};
    }

    auto* r = new Registration;
    impl.registration = r;
    r->free_instance = impl.free_instance;
    r->instance_name = widen(without_trailing_dot(info.instance_name()));
    r->host_name = widen(without_trailing_dot(info.host_name));
    // IP4_ADDRESS holds the address in network order, as the four bytes already are.
    std::memcpy(&r->address, info.address.data(), 4);
    for (const auto& [key, value] : info.txt) {
        r->keys.push_back(widen(key));
        r->values.push_back(widen(value));
    }
    for (std::size_t i = 0; i < r->keys.size(); ++i) {
        r->key_pointers.push_back(r->keys[i].data());
        r->value_pointers.push_back(r->values[i].data());
    }
    r->instance.pszInstanceName = r->instance_name.data();
    r->instance.pszHostName = r->host_name.data();
    r->instance.ip4Address = &r->address;
    r->instance.wPort = info.port;
    r->instance.dwPropertyCount = static_cast<DWORD>(r->keys.size());
    r->instance.keys = r->key_pointers.data();
    r->instance.values = r->value_pointers.data();
    r->instance.dwInterfaceIndex = 0;  // every interface

    r->request.Version = DNS_QUERY_REQUEST_VERSION1;
    r->request.InterfaceIndex = 0;
    r->request.pServiceInstance = &r->instance;
    r->request.pRegisterCompletionCallback = on_complete;
    r->request.pQueryContext = r;
    r->request.unicastEnabled = FALSE;  // multicast DNS only

    std::unique_lock lock(r->mutex);
    r->step = Registration::Step::registering;
    lock.unlock();
    const DWORD started = impl.register_service(&r->request, &r->cancel);
    lock.lock();
    if (started != DNS_REQUEST_PENDING) {
        r->step = Registration::Step::failed;
        lock.unlock();
        impl.forget_registration();
        ec = dns_error(started);
        return {};
    }
    r->changed.wait_for(lock, timeout, [&] { return r->step != Registration::Step::registering; });
    switch (r->step) {
        case Registration::Step::registered: {
            const std::string name = r->registered_name.empty() ? info.instance_name() : r->registered_name;
            ec.clear();
            return name.substr(0, name.find('.'));
        }
        case Registration::Step::failed: {
            const DWORD status = r->status;
            lock.unlock();
            impl.forget_registration();
            ec = dns_error(status);
            return {};
        }
        default:
            break;
    }
    lock.unlock();
    // Nothing may appear on the network after we have reported the failure.
    if (impl.cancel_registration != nullptr) impl.cancel_registration(&r->cancel);
    impl.forget_registration();  // the callback may still come: the registration stays allocated
    ec = MdnsError::not_confirmed;
    return {};
}

bool MdnsResponder::unregister_service(std::error_code& ec) {
    Impl& impl = *impl_;
    if (impl.closed) {
        ec = MdnsError::closed;
        return false;
    }
    if (impl.registration == nullptr) {
        ec = MdnsError::not_registered;
        return false;
    }
    const bool withdrawn = impl.withdraw(ec);
    impl.forget_registration();
    return withdrawn;
}

void MdnsResponder::close() { impl_->shut_down(); }

}  // namespace vyrel::platform
