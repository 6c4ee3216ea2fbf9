#include "platform/instance.hpp"

// What both systems share: the name's form and the note's.
#include <cstdint>
#include <span>
#include <utility>

#include "platform/sha256.hpp"
#include "text/hex.hpp"

namespace vyrel::platform {

std::string instance_name_from_key(std::string_view key) {
    Sha256 digest;
    digest.update(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    const auto sum = digest.finish();
    return "vyrel-" + to_hex(std::span(sum).first(16));
}

bool InstanceClaim::serve(const std::string& note, std::function<void()> on_show, std::error_code& ec) {
    if (note.size() > MAX_INSTANCE_NOTE || note.find('\n') != std::string::npos) {
        ec = std::make_error_code(std::errc::invalid_argument);
        return false;
    }
    start_serving(note, std::move(on_show));
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
