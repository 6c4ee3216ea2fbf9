#pragma once
// The system's HTTPS client, for downloading code we are about to run (Linux: libcurl; Windows:
// WinHTTP).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>

namespace vyrel::platform {

struct HttpsGetOptions {
    // Trusted certificates in one PEM file; empty: the system's. Windows takes only the system's
    // and refuses a request that names a file.
    std::filesystem::path ca_bundle;
    std::chrono::seconds connect_timeout{60};  // for the connection and the TLS handshake
    std::chrono::seconds stall_timeout{60};    // no byte for this long ends the transfer
    std::function<bool()> cancelled;           // asked about once a second; true ends the transfer
    std::size_t piece_bytes = 64 * 1024;       // the largest piece handed to `write`
    std::string user_agent;
};

// One GET: HTTPS only, also for every redirect (at most 10 are followed), the server's certificate
// and host name verified. The body goes to `write` in pieces of at most piece_bytes, none empty;
// `write` returns false to stop the transfer. Throws std::runtime_error with a readable
// description when the transfer fails, is cancelled ("cancelled"), is stopped by `write`, or ends
// with a final status outside 200-299 ("HTTP status 404").
void https_get(const std::string& url, const HttpsGetOptions& options,
               const std::function<bool(const char* data, std::size_t size)>& write);

}  // namespace vyrel::platform
