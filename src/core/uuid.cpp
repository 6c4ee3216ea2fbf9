#include "core/uuid.hpp"

#include <array>
#include <cstdint>
#include <limits>
#include <random>

#include "text/hex.hpp"

namespace vyrel {

static_assert(std::numeric_limits<std::random_device::result_type>::digits >= 32,
              "each draw fills four bytes");

std::string generate_uuid_v4() {
    std::random_device device;
    std::array<std::uint8_t, 16> bytes{};
    for (std::size_t i = 0; i < bytes.size(); i += 4) {
        const std::uint32_t word = static_cast<std::uint32_t>(device());
        for (std::size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(word >> (8 * k));
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant, 10xx

    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        append_hex(text, bytes[i], HexCase::upper);
    }
    return text;
}

}  // namespace vyrel
