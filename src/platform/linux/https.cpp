// HTTPS downloads with libcurl.
#include "platform/https.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

namespace vyrel::platform {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// libcurl's CURLcode, described by curl_easy_strerror.
class CurlCategory : public std::error_category {
  public:
    const char* name() const noexcept override { return "curl"; }
    std::string message(int code) const override { return curl_easy_strerror(static_cast<CURLcode>(code)); }
    std::error_condition default_error_condition(int code) const noexcept override {
        switch (static_cast<CURLcode>(code)) {
            case CURLE_OPERATION_TIMEDOUT:
                return std::errc::timed_out;
            case CURLE_COULDNT_CONNECT:
                return std::errc::connection_refused;
            case CURLE_OUT_OF_MEMORY:
                return std::errc::not_enough_memory;
            default:
                return {code, *this};
        }
    }
};

std::error_code curl_error(CURLcode code) {
    static const CurlCategory category;
    return {static_cast<int>(code), category};
}

struct Transfer {
    const HttpsGetOptions* options;
    const std::function<bool(const char*, std::size_t)>* write;
    bool stopped_by_writer = false;
};

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const std::size_t total = size * count;
    if (total == 0) return 0;
    const std::size_t piece_bytes = std::max<std::size_t>(1, transfer.options->piece_bytes);
    for (std::size_t done = 0; done < total;) {
        const std::size_t piece = std::min(piece_bytes, total - done);
        if (!(*transfer.write)(data + done, piece)) {
            transfer.stopped_by_writer = true;
            return 0;  // curl reports CURLE_WRITE_ERROR
        }
        done += piece;
    }
    return total;
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& options = *static_cast<const HttpsGetOptions*>(user);
    return options.cancelled && options.cancelled() ? 1 : 0;
}

}  // namespace

bool https_get(const std::string& url, const HttpsGetOptions& options,
               const std::function<bool(const char*, std::size_t)>& write, std::error_code& ec,
               std::string& detail) {
    detail.clear();
    global_init();
    CurlHandle handle(curl_easy_init());
    if (!handle) {
        ec = curl_error(CURLE_FAILED_INIT);
        return false;
    }
    CURL* curl = handle.get();
    std::array<char, CURL_ERROR_SIZE> error_text{};
    Transfer transfer{&options, &write};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca_bundle = options.ca_bundle.string();
    if (!ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page never reaches the writer
    if (!options.user_agent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, options.user_agent.c_str());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(options.piece_bytes));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &options);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_WRITE_ERROR && transfer.stopped_by_writer) {
        ec = HttpsError::stopped_by_writer;
    } else if (code == CURLE_ABORTED_BY_CALLBACK) {
        ec = std::make_error_code(std::errc::operation_canceled);
    } else if (code == CURLE_HTTP_RETURNED_ERROR || (code == CURLE_OK && (status < 200 || status > 299))) {
        ec.assign(static_cast<int>(status), http_status_category());
    } else if (code != CURLE_OK) {
        ec = curl_error(code);
        detail = error_text.data();
    } else {
        ec.clear();
        return true;
    }
    return false;
}

}  // namespace vyrel::platform
