#include "core/sha256.hpp"

namespace vyrel {

Sha256::Sha256() : hash_(std::make_unique<platform::Sha256>()) {}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const char> bytes) {
    hash_->update({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
}

Sha256Digest Sha256::finish() {
    const Sha256Digest digest = hash_->finish();
    hash_ = std::make_unique<platform::Sha256>();
    return digest;
}

std::optional<Sha256Digest> parse_sha256_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

}  // namespace vyrel
