#include "platform/secure_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace vyrel::platform {

bool secure_random_bytes(std::span<unsigned char> into, std::error_code& ec) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t n = ::getrandom(into.data() + done, into.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            ec.assign(errno, std::generic_category());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    ec.clear();
    return true;
}

}  // namespace vyrel::platform
