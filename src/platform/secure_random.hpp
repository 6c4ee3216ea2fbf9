#pragma once
// Random bytes from the system, strong enough for ids a stranger must not guess.
#include <span>
#include <system_error>

namespace vyrel::platform {

// Fills `into` with cryptographically strong random bytes. False, with `ec` set, when the system
// cannot give them.
bool secure_random_bytes(std::span<unsigned char> into, std::error_code& ec);

}  // namespace vyrel::platform
