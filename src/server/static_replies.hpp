#pragma once
// The page's static files as replies a browser can keep: each with a validator (ETag, Last-Modified)
// and "Cache-Control: no-cache", so that a repeat visit asks again and gets 304 without the body; text
// files gzip-compressed for a client that takes it, compressed at their first request and kept while
// the file stays the same.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "server/http_message.hpp"

namespace vyrel {

// `data` as a gzip member (RFC 1952): the deflate stream at the best compression, its CRC-32 and length.
std::string gzip_compress(std::string_view data);

// Whether an Accept-Encoding value takes gzip (named, or "*", with a weight above 0).
bool accepts_gzip(std::string_view accept_encoding);

// An HTTP date (IMF-fixdate, "Sun, 03 Jan 2027 08:45:51 GMT") of a file's time.
std::string http_date(std::filesystem::file_time_type time);

class StaticReplies {
  public:
    // The reply to `request` for `file`, a regular file inside the static folder, of `content_type`.
    http::Response reply(const http::Request& request, const std::filesystem::path& file,
                         const std::string& content_type);

  private:
    // Files this size and smaller are compressed; larger ones go as they are.
    static constexpr std::uintmax_t COMPRESS_LIMIT = 1024 * 1024;
    // The page has a few dozen files; a folder with many more is not held whole in memory.
    static constexpr std::size_t CACHED_FILES = 256;

    struct Compressed {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::string body;
    };
    // The gzip body of `file` as it is now, or nullptr when it cannot be read.
    const std::string* compressed(const std::filesystem::path& file, std::uintmax_t size,
                                  std::filesystem::file_time_type modified);

    std::map<std::filesystem::path, Compressed> compressed_;
};

}  // namespace vyrel
