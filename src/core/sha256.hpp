#pragma once
// SHA-256 over data that arrives in pieces (the platform's digest underneath: OpenSSL EVP, Windows CNG).
#include <array>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/sha256.hpp"
#include "text/hex.hpp"

namespace vyrel {

using Sha256Digest = std::array<unsigned char, 32>;

class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(std::span<const char> bytes);
    // The digest of everything given so far; the object then starts over.
    Sha256Digest finish();

  private:
    std::unique_ptr<platform::Sha256> hash_;
};

// A digest is written with to_hex (text/hex.hpp): 64 lower-case digits.
// A digest written as 64 hex digits in either case; nullopt for anything else.
std::optional<Sha256Digest> parse_sha256_hex(std::string_view text);

}  // namespace vyrel
