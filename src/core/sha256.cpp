#include "core/sha256.hpp"

#include <stdexcept>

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

std::string to_hex(const Sha256Digest& digest) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.size() * 2);
    for (const unsigned char byte : digest) {
        text.push_back(DIGITS[byte >> 4]);
        text.push_back(DIGITS[byte & 0x0F]);
    }
    return text;
}

std::optional<Sha256Digest> parse_sha256_hex(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    const auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    Sha256Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const int high = nibble(text[2 * i]);
        const int low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        digest[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return digest;
}

}  // namespace vyrel
