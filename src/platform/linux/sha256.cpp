#include "platform/sha256.hpp"

#include <openssl/evp.h>

#include <memory>
#include <stdexcept>

namespace vyrel::platform {

struct Sha256::Impl {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context{EVP_MD_CTX_new(), &EVP_MD_CTX_free};
};

Sha256::Sha256() : impl_(std::make_unique<Impl>()) {
    if (!impl_->context || EVP_DigestInit_ex(impl_->context.get(), EVP_sha256(), nullptr) != 1) {
        throw std::runtime_error("cannot compute SHA-256");
    }
}

Sha256::~Sha256() = default;

void Sha256::update(std::span<const std::uint8_t> bytes) {
    if (!bytes.empty() && EVP_DigestUpdate(impl_->context.get(), bytes.data(), bytes.size()) != 1) {
        throw std::runtime_error("cannot compute SHA-256");
    }
}

std::array<std::uint8_t, 32> Sha256::finish() {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(impl_->context.get(), digest.data(), &length) != 1 || length != digest.size()) {
        throw std::runtime_error("cannot compute SHA-256");
    }
    return digest;
}

}  // namespace vyrel::platform
