#include "platform/instance.hpp"

// What both systems share: the name's form.
#include <cstdint>
#include <span>

#include "platform/sha256.hpp"
#include "text/hex.hpp"

namespace vyrel::platform {

std::string instance_name_from_key(std::string_view key) {
    Sha256 digest;
    digest.update(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    const auto sum = digest.finish();
    return "vyrel-" + to_hex(std::span(sum).first(16));
}

}  // namespace vyrel::platform
