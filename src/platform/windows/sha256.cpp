// SHA-256 with CNG (BCrypt).
#include "platform/sha256.hpp"

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <bcrypt.h>
// clang-format on

#include <memory>
#include <stdexcept>

namespace vyrel::platform {

struct Sha256::Impl {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    ~Impl() {
        if (hash != nullptr) ::BCryptDestroyHash(hash);
        if (algorithm != nullptr) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    if (!BCRYPT_SUCCESS(
            ::BCryptOpenAlgorithmProvider(&impl_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
        !BCRYPT_SUCCESS(::BCryptCreateHash(impl_->algorithm, &impl_->hash, nullptr, 0, nullptr, 0, 0))) {
        throw std::runtime_error("cannot compute SHA-256");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    // BCryptHashData takes at most 4 GiB at a time.
    while (!bytes.empty()) {
        const auto piece = static_cast<ULONG>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!BCRYPT_SUCCESS(::BCryptHashData(impl_->hash, const_cast<PUCHAR>(bytes.data()), piece, 0))) {
            throw std::runtime_error("cannot compute SHA-256");
        }
        bytes = bytes.subspan(piece);
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    if (!BCRYPT_SUCCESS(
            ::BCryptFinishHash(impl_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0))) {
        throw std::runtime_error("cannot compute SHA-256");
    }
    return digest;
}

}  // namespace vyrel::platform
