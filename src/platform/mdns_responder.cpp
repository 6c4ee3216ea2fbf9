#include "platform/mdns_responder.hpp"

// The error category of the responder, the same on every system.
namespace vyrel::platform {
namespace {

class MdnsCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "mdns"; }
    std::string message(int code) const override {
        switch (static_cast<MdnsError>(code)) {
            case MdnsError::closed:
                return "the responder is closed";
            case MdnsError::already_registered:
                return "a service is already registered";
            case MdnsError::not_registered:
                return "no service is registered";
            case MdnsError::names_taken:
                return "the name and its alternatives are all taken";
            case MdnsError::not_confirmed:
                return "the responder did not confirm the registration";
            case MdnsError::no_event_loop:
                return "could not run the responder's event loop";
            case MdnsError::not_available:
                return "DnsServiceRegister is not available on this system (it needs Windows 10 version "
                       "1809 or later)";
        }
        return "mDNS error " + std::to_string(code);
    }
    std::error_condition default_error_condition(int code) const noexcept override {
        if (static_cast<MdnsError>(code) == MdnsError::not_confirmed) return std::errc::timed_out;
        return {code, *this};
    }
};

}  // namespace

const std::error_category& mdns_category() {
    static const MdnsCategory category;
    return category;
}

std::error_code make_error_code(MdnsError error) { return {static_cast<int>(error), mdns_category()}; }

}  // namespace vyrel::platform
