#pragma once
// The system's SHA-256 (Linux: OpenSSL EVP; Windows: CNG).
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace vyrel::platform {

// SHA-256, fed in pieces. The one part of the platform layer that throws (std::runtime_error): the
// system's digest fails only when memory runs out or its crypto library is broken, which no caller
// can meet and handle, as with std::bad_alloc.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const std::uint8_t> bytes);
    std::array<std::uint8_t, 32> finish();  // once

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace vyrel::platform
