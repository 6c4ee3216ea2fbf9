#include "core/upload_source.hpp"

#include <algorithm>

namespace vyrel {

boost::asio::awaitable<std::size_t> UploadSource::read_sized(std::vector<char>& buffer, std::size_t limit) {
    std::size_t wanted = ready_now(limit);
    if (wanted == 0) {
        // Nothing to hold on to while the sender is slow.
        std::vector<char>().swap(buffer);
        co_await wait_for_data();
        // At least one byte, so that the end of the data shows as a read of nothing.
        wanted = std::max<std::size_t>(ready_now(limit), 1);
    }
    // Reused while the pieces stay about this size; made anew when they shrink a lot.
    if (wanted > buffer.capacity() || wanted < buffer.capacity() / 4) {
        buffer = std::vector<char>(wanted);
    } else {
        buffer.resize(wanted);
    }
    co_return co_await read(buffer);
}

}  // namespace vyrel
