#pragma once
// The page's static files as replies a browser can keep: each with a validator (ETag, Last-Modified),
// so that a repeat visit that asks again gets 304 without the body, and, when the link names the
// file's version, kept without asking; text files gzip-compressed for a client that takes it,
// compressed at their first request and kept while the file stays the same.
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

// The first 12 hex digits of the SHA-256 of a file's bytes: the version the page's links carry
// ("/static/page.js?v=…", written by scripts/bundle-page.mjs).
std::string content_version(std::string_view data);

class StaticReplies {
  public:
    // The reply to `request` for `file`, a regular file inside the static folder, of `content_type`.
    // A request naming the file's current version ("?v=") may be kept for a year without asking again;
    // any other is kept only as long as it is revalidated.
    http::Response reply(const http::Request& request, const std::filesystem::path& file,
                         const std::string& content_type);

  private:
    // Files this size and smaller are read whole (versioned, and compressed when they are text);
    // larger ones go as they are.
    static constexpr std::uintmax_t READ_LIMIT = 1024 * 1024;
    // The page has a few dozen files; a folder with many more is not held whole in memory.
    static constexpr std::size_t CACHED_FILES = 256;

    struct Known {
        std::uintmax_t size = 0;
        std::filesystem::file_time_type modified;
        std::string version;
        std::string gzip;  // empty for what is not compressed
    };
    // What is known of `file` as it is now (read at the first request after a change), or nullptr
    // when it cannot be read.
    const Known* known(const std::filesystem::path& file, std::uintmax_t size,
                       std::filesystem::file_time_type modified, bool compressible);

    std::map<std::filesystem::path, Known> known_;
};

}  // namespace vyrel
