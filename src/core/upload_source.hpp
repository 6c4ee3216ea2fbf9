#pragma once
// What a save reads from: a spooled form part, or a raw request body.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <span>
#include <string_view>
#include <vector>

namespace vyrel {

class UploadSource {
  public:
    virtual ~UploadSource() = default;
    virtual std::string_view filename() const = 0;
    virtual std::string_view content_type() const = 0;
    // The next bytes, at most into.size(); 0 means the data has ended.
    virtual boost::asio::awaitable<std::size_t> read(std::span<char> into) = 0;

    // Reads the next bytes, at most `limit`, into `buffer`, which it sizes to what has arrived (at most
    // twice that, so that it is reused from piece to piece) and gives back before waiting for more: a
    // sender that trickles pins no more memory than it has sent. Returns how many bytes `buffer` now
    // starts with (its size may be larger); 0 means the data has ended.
    boost::asio::awaitable<std::size_t> read_sized(std::vector<char>& buffer, std::size_t limit);

  protected:
    // How many bytes one read would give now without waiting, at most `limit`. Sources that hold
    // their data say `limit` (or what is left).
    virtual std::size_t ready_now(std::size_t limit) const { return limit; }
    // Waits until bytes arrive, the data ends or the sender goes quiet for too long.
    virtual boost::asio::awaitable<void> wait_for_data() { co_return; }
};

}  // namespace vyrel
