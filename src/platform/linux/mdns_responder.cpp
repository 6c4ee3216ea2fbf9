// The Avahi client behind MdnsResponder. The client lives on an Avahi threaded poll: its callbacks
// run on the poll's thread with the poll's lock held, and every call made from another thread takes
// that lock first. The caller of register_service waits on a condition variable that the callbacks
// signal.
#include "platform/mdns_responder.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/address.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

#include "text/ascii.hpp"

namespace vyrel::platform {
namespace {

// A conflict is settled by the next alternative name; a run of conflicts this long means something
// else is wrong (the host name itself is taken, say), and the registration gives up.
constexpr int MAX_RENAMES = 12;

std::string without_trailing_dot(std::string_view name) {
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    return std::string(name);
}

// "_http._tcp.local." -> type "_http._tcp", domain "local": a service type is two labels.
std::pair<std::string, std::string> split_service_type(std::string_view full) {
    const auto name = without_trailing_dot(full);
    const auto first = name.find('.');
    const auto second = first == std::string::npos ? std::string::npos : name.find('.', first + 1);
    if (second == std::string::npos) return {name, "local"};
    return {name.substr(0, second), name.substr(second + 1)};
}

// Avahi's error numbers (negative), described by avahi_strerror.
class AvahiCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "avahi"; }
    std::string message(int code) const override { return avahi_strerror(code); }
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (code) {
            case AVAHI_ERR_NO_MEMORY:
                return std::errc::not_enough_memory;
            case AVAHI_ERR_TIMEOUT:
                return std::errc::timed_out;
            default:
                return {code, *this};
        }
    }
};

std::error_code avahi_error(int code) {
    static const AvahiCategory category;
    return {code, category};
}

class PollLock {
  public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) { avahi_threaded_poll_lock(poll_); }
    ~PollLock() { avahi_threaded_poll_unlock(poll_); }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

  private:
    AvahiThreadedPoll* poll_;
};

}  // namespace

struct MdnsResponder::Impl {
    enum class Outcome { pending, established, failed };

    AvahiThreadedPoll* poll = nullptr;
    AvahiClient* client = nullptr;
    bool poll_running = false;

    // Touched only under the poll's lock (or before the poll runs).
    AvahiEntryGroup* group = nullptr;
    std::optional<MdnsServiceInfo> wanted;
    std::string name;
    int renames = 0;

    // Signals the thread that waits in register_service.
    std::mutex mutex;
    std::condition_variable changed;
    Outcome outcome = Outcome::pending;
    std::error_code failure;

    ~Impl() { shut_down(); }

    void shut_down() {
        if (poll_running) avahi_threaded_poll_stop(poll);
        poll_running = false;
        if (client != nullptr) avahi_client_free(client);  // frees the group as well
        client = nullptr;
        group = nullptr;
        if (poll != nullptr) avahi_threaded_poll_free(poll);
        poll = nullptr;
    }

    void finish(Outcome result, std::error_code why = {}) {
        {
            std::lock_guard lock(mutex);
            if (outcome == Outcome::pending || result == Outcome::failed) {
                outcome = result;
                failure = why;
            }
        }
        changed.notify_all();
    }

    std::error_code client_error() const { return avahi_error(avahi_client_errno(client)); }

    void fail(std::error_code why) {
        if (group != nullptr) avahi_entry_group_reset(group);
        wanted.reset();
        finish(Outcome::failed, why);
    }

    bool rename() {
        if (++renames > MAX_RENAMES) {
            fail(MdnsError::names_taken);
            return false;
        }
        char* alternative = avahi_alternative_service_name(name.c_str());
        name = alternative;
        avahi_free(alternative);
        return true;
    }

    // Adds the wanted records to the (emptied) group and commits them.
    void publish() {
        if (group == nullptr) {
            group = avahi_entry_group_new(client, on_group, this);
            if (group == nullptr) return fail(client_error());
        } else {
            avahi_entry_group_reset(group);
        }
        const auto host = without_trailing_dot(wanted->host_name);
        const auto [type, domain] = split_service_type(wanted->service_type);
        const char* avahi_host = avahi_client_get_host_name_fqdn(client);
        bool with_address = avahi_host == nullptr || !iequals(avahi_host, host);

        AvahiAddress address{};
        address.proto = AVAHI_PROTO_INET;
        std::memcpy(&address.data.ipv4.address, wanted->address.data(), 4);

        // Adding puts an entry at the front of the list, and the records go out in reverse list
        // order: built this way, the entries reach the wire in the given order.
        AvahiStringList* txt = nullptr;
        for (const auto& [key, value] : wanted->txt)
            txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());

        for (;;) {
            if (with_address) {
                const int r = avahi_entry_group_add_address(group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET,
                                                            AVAHI_PUBLISH_NO_REVERSE, host.c_str(), &address);
                // Another client on this computer already answers for the host name.
                if (r == AVAHI_ERR_COLLISION) {
                    with_address = false;
                } else if (r < 0) {
                    avahi_string_list_free(txt);
                    return fail(avahi_error(r));
                }
            }
            const int r = avahi_entry_group_add_service_strlst(
                group, AVAHI_IF_UNSPEC, AVAHI_PROTO_INET, AvahiPublishFlags(0), name.c_str(), type.c_str(),
                domain.c_str(), host.c_str(), wanted->port, txt);
            if (r == AVAHI_ERR_COLLISION) {  // taken by another client of this computer's responder
                avahi_entry_group_reset(group);
                if (!rename()) break;
                continue;
            }
            if (r < 0) {
                fail(avahi_error(r));
                break;
            }
            if (const int c = avahi_entry_group_commit(group); c < 0) fail(avahi_error(c));
            break;
        }
        avahi_string_list_free(txt);
    }

    static void on_client(AvahiClient* c, AvahiClientState state, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (self->client == nullptr) self->client = c;  // first call comes from inside avahi_client_new
        switch (state) {
            case AVAHI_CLIENT_S_RUNNING:
                if (self->wanted && (self->group == nullptr || avahi_entry_group_is_empty(self->group))) {
                    self->publish();
                }
                break;
            case AVAHI_CLIENT_S_COLLISION:
            case AVAHI_CLIENT_S_REGISTERING:
                // The daemon is (re)claiming its host name; records go back once it runs again.
                if (self->group != nullptr) avahi_entry_group_reset(self->group);
                break;
            case AVAHI_CLIENT_FAILURE:
                if (self->wanted) self->fail(avahi_error(avahi_client_errno(c)));
                break;
            case AVAHI_CLIENT_CONNECTING:
                break;
        }
    }

    static void on_group(AvahiEntryGroup*, AvahiEntryGroupState state, void* data) {
        auto* self = static_cast<Impl*>(data);
        if (!self->wanted) return;
        switch (state) {
            case AVAHI_ENTRY_GROUP_ESTABLISHED:
                self->finish(Outcome::established);
                break;
            case AVAHI_ENTRY_GROUP_COLLISION:  // another host on the network has the name
                if (self->rename()) self->publish();
                break;
            case AVAHI_ENTRY_GROUP_FAILURE:
                self->fail(self->client_error());
                break;
            case AVAHI_ENTRY_GROUP_UNCOMMITED:
            case AVAHI_ENTRY_GROUP_REGISTERING:
                break;
        }
    }
};

MdnsResponder::MdnsResponder() : impl_(std::make_unique<Impl>()) {}

MdnsResponder::~MdnsResponder() = default;

bool MdnsResponder::connect(std::error_code& ec) {
    Impl& impl = *impl_;
    if (impl.poll != nullptr) {
        ec = std::make_error_code(std::errc::already_connected);
        return false;
    }
    impl.poll = avahi_threaded_poll_new();
    if (impl.poll == nullptr) {
        ec = MdnsError::no_event_loop;
        return false;
    }
    int error = 0;
    impl.client = avahi_client_new(avahi_threaded_poll_get(impl.poll), AvahiClientFlags(0), Impl::on_client,
                                   &impl, &error);
    if (impl.client == nullptr) {
        ec = avahi_error(error);
        impl.shut_down();
        return false;
    }
    if (avahi_threaded_poll_start(impl.poll) < 0) {
        ec = MdnsError::no_event_loop;
        impl.shut_down();
        return false;
    }
    impl.poll_running = true;
    ec.clear();
    return true;
}

std::string MdnsResponder::register_service(const MdnsServiceInfo& info, std::chrono::milliseconds timeout,
                                            std::error_code& ec) {
    Impl& impl = *impl_;
    if (impl.client == nullptr) {
        ec = MdnsError::closed;
        return {};
    }
    {
        PollLock lock(impl.poll);
        if (impl.wanted) {
            ec = MdnsError::already_registered;
            return {};
        }
        {
            std::lock_guard guard(impl.mutex);
            impl.outcome = Impl::Outcome::pending;
            impl.failure.clear();
        }
        impl.wanted = info;
        impl.name = info.service_name;
        impl.renames = 0;
        if (avahi_client_get_state(impl.client) == AVAHI_CLIENT_S_RUNNING) impl.publish();
    }
    {
        std::unique_lock guard(impl.mutex);
        impl.changed.wait_for(guard, timeout, [&] { return impl.outcome != Impl::Outcome::pending; });
    }
    PollLock lock(impl.poll);
    std::unique_lock guard(impl.mutex);
    switch (impl.outcome) {
        case Impl::Outcome::established:
            ec.clear();
            return impl.name;
        case Impl::Outcome::failed:
            ec = impl.failure;
            return {};
        case Impl::Outcome::pending:
            break;
    }
    // Nothing may appear on the network after we have reported the failure.
    if (impl.group != nullptr) avahi_entry_group_reset(impl.group);
    impl.wanted.reset();
    impl.outcome = Impl::Outcome::failed;
    ec = MdnsError::not_confirmed;
    return {};
}

bool MdnsResponder::unregister_service(std::error_code& ec) {
    Impl& impl = *impl_;
    if (impl.client == nullptr) {
        ec = MdnsError::closed;
        return false;
    }
    PollLock lock(impl.poll);
    if (!impl.wanted || impl.group == nullptr) {
        ec = MdnsError::not_registered;
        return false;
    }
    impl.wanted.reset();
    // Withdrawing the records makes the daemon send goodbye packets for them.
    const int r = avahi_entry_group_reset(impl.group);
    avahi_entry_group_free(impl.group);
    impl.group = nullptr;
    if (r < 0) {
        ec = avahi_error(r);
        return false;
    }
    ec.clear();
    return true;
}

void MdnsResponder::close() { impl_->shut_down(); }

}  // namespace vyrel::platform
