#pragma once
// The system's SHA-256 (Linux: OpenSSL EVP; Windows: CNG).
#include <array>
#include <cstdint>
#include <memory>
#include <span>

namespace vyrel::platform {

// SHA-256, fed in pieces.
class Sha256 {
  public:
    Sha256();  // throws std::runtime_error when the system cannot compute it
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
