#pragma once
// What a save reads from: a spooled form part, or a raw request body.
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <span>
#include <string_view>

namespace vyrel {

class UploadSource {
  public:
    virtual ~UploadSource() = default;
    virtual std::string_view filename() const = 0;
    virtual std::string_view content_type() const = 0;
    // The next bytes, at most into.size(); 0 means the data has ended.
    virtual boost::asio::awaitable<std::size_t> read(std::span<char> into) = 0;
};

}  // namespace vyrel
