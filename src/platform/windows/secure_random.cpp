#include "platform/secure_random.hpp"

// clang-format off
// <windows.h> before the system headers that build on its types.
#include "platform/windows/win_support.hpp"
#include <bcrypt.h>
// clang-format on

namespace vyrel::platform {

bool secure_random_bytes(std::span<unsigned char> into, std::error_code& ec) {
    const NTSTATUS status = ::BCryptGenRandom(nullptr, into.data(), static_cast<ULONG>(into.size()),
                                              BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (!BCRYPT_SUCCESS(status)) {
        ec = std::make_error_code(std::errc::io_error);
        return false;
    }
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
