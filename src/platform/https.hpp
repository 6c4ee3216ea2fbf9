#pragma once
// The system's HTTPS client, for downloading code we are about to run (Linux: libcurl; Windows:
// WinHTTP).
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <system_error>
#include <type_traits>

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

// The failures that are the request's own rather than the network's or the client's.
enum class HttpsError {
    stopped_by_writer = 1,          // "stopped by the writer"
    certificate_file_not_accepted,  // Windows: a ca_bundle was given
    not_https,                      // the address is not an https:// one
};
const std::error_category& https_category();
std::error_code make_error_code(HttpsError error);

// A final reply status outside 200-299: the code's value is the status, its message
// "HTTP status 404".
const std::error_category& http_status_category();

// One GET: HTTPS only, also for every redirect (at most 10 are followed), the server's certificate
// and host name verified. The body goes to `write` in pieces of at most piece_bytes, none empty;
// `write` returns false to stop the transfer.
//
// Returns false and sets `ec` when the transfer fails: std::errc::operation_canceled when
// `cancelled` said so, HttpsError::stopped_by_writer, a code of http_status_category() for an
// error status, otherwise the client's own code (Linux: libcurl's CURLcode, whose message is
// curl_easy_strerror; Windows: the WinHTTP or Win32 error). `detail` then holds the client's own
// description where it says more than ec.message() can, with the host, the port or the seconds in
// it (libcurl's "Operation too slow. Less than 1 bytes/sec transferred the last 60 seconds";
// Windows: the step that failed and the address); empty otherwise.
bool https_get(const std::string& url, const HttpsGetOptions& options,
               const std::function<bool(const char* data, std::size_t size)>& write, std::error_code& ec,
               std::string& detail);

}  // namespace vyrel::platform

template <>
struct std::is_error_code_enum<vyrel::platform::HttpsError> : std::true_type {};
