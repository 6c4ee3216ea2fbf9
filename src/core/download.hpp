#pragma once
// HTTPS downloads for code we are about to run: verified certificates, HTTPS all the way through
// redirects, streamed to disk, and the SHA-256 of what arrived.
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vyrel {

// The largest piece written to the file at a time; a download never sits in memory as a whole.
inline constexpr std::size_t DOWNLOAD_PIECE_BYTES = 64 * 1024;

struct DownloadOptions {
    std::filesystem::path ca_bundle;           // trusted certificates; empty: the system's
    std::chrono::seconds connect_timeout{60};  // for the connection and the TLS handshake
    // Gives up when no byte has arrived for this long; a download that keeps moving may take longer.
    std::chrono::seconds stall_timeout{60};
    // Asked about once a second while a transfer runs; true ends it with DownloadError.
    std::function<bool()> cancelled;
};

class DownloadError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// GET `url` into `target` (created, or emptied when it exists). Only HTTPS, also for redirects,
// which are followed. A final reply status outside 200-299 is an error. Throws DownloadError with a
// readable description on any failure; what was written so far is left in `target`.
void download_to_file(const std::string& url, const std::filesystem::path& target,
                      const DownloadOptions& options);

// GET `url` and return the reply body, which may be at most `max_bytes` long. Same rules and
// errors as download_to_file.
std::string fetch_text(const std::string& url, const DownloadOptions& options,
                       std::size_t max_bytes = 64 * 1024);

// The SHA-256 of a file's content in lower-case hex. Throws DownloadError when it cannot be read.
std::string sha256_file(const std::filesystem::path& path);

// The "checksum" of the update service's JSON reply (keys "version", "url", "checksum"): the SHA-256
// of the current release's executable, in lower-case hex. Throws DownloadError when the reply is not
// such an object or the checksum is missing or not 64 hex digits.
std::string parse_release_checksum(std::string_view reply);

// fetch_text(update_service_url) and parse_release_checksum.
std::string fetch_release_checksum(const std::string& update_service_url, const DownloadOptions& options);

}  // namespace vyrel
