#include "core/upload_source.hpp"

#include <algorithm>
#include <bit>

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
    // Reused while the pieces stay about this size, without filling it again: it keeps its full size
    // and the read takes only its start. Made anew, with room to spare (up to `limit`), when a piece
    // does not fit, so pieces that vary a little do not make a new one each time; and made anew when
    // they shrink a lot, so that a slow sender gives the memory back.
    if (wanted > buffer.size() || wanted < buffer.size() / 4) {
        buffer = std::vector<char>(std::min(std::bit_ceil(wanted), std::max(limit, wanted)));
    }
    co_return co_await read(std::span<char>(buffer.data(), wanted));
}

}  // namespace vyrel
