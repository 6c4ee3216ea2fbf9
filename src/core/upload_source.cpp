#include "core/upload_source.hpp"

#include <algorithm>

namespace vyrel {

boost::asio::awaitable<std::span<const char>> UploadSource::next_piece(std::size_t limit) {
    std::size_t wanted = ready_now(limit);
    if (wanted == 0) {
        // Nothing to hold on to while the sender is slow.
        std::vector<char>().swap(piece_);
        co_await wait_for_data();
        // At least one byte, so that the end of the data shows as a read of nothing.
        wanted = std::max<std::size_t>(ready_now(limit), 1);
    }
    // Reused while the pieces stay about this size; made anew when they shrink a lot.
    if (wanted > piece_.capacity() || wanted < piece_.capacity() / 4) {
        piece_ = std::vector<char>(wanted);
    } else {
        piece_.resize(wanted);
    }
    const std::size_t got = co_await read(piece_);
    co_return std::span<const char>(piece_.data(), got);
}

}  // namespace vyrel
