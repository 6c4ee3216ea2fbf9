#include "core/download.hpp"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "core/utf8_path.hpp"

namespace vyrel {
namespace {

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlDeleter>;

// Where the reply body goes; the write callback stops the transfer when this fails.
struct Sink {
    std::function<bool(const char*, std::size_t)> write;
    std::string error;  // set by `write` when it refuses
};

std::size_t write_callback(char* data, std::size_t size, std::size_t count, void* user) {
    auto& sink = *static_cast<Sink*>(user);
    const std::size_t total = size * count;
    if (total == 0) return 0;
    for (std::size_t done = 0; done < total;) {
        const std::size_t piece = std::min(DOWNLOAD_PIECE_BYTES, total - done);
        if (!sink.write(data + done, piece)) return 0;  // curl reports CURLE_WRITE_ERROR
        done += piece;
    }
    return total;
}

int progress_callback(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto& options = *static_cast<const DownloadOptions*>(user);
    return options.cancelled && options.cancelled() ? 1 : 0;
}

// One GET with the rules every download here follows; the body goes to `sink`.
void transfer(const std::string& url, const DownloadOptions& options, Sink& sink) {
    global_init();
    CurlHandle handle(curl_easy_init());
    if (!handle) throw DownloadError("cannot set up the HTTPS client");
    CURL* curl = handle.get();
    std::array<char, CURL_ERROR_SIZE> error_text{};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text.data());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    const std::string ca_bundle = utf8_from_path(options.ca_bundle);
    if (!ca_bundle.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca_bundle.c_str());
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);  // an error page never reaches the sink
    curl_easy_setopt(curl, CURLOPT_USERAGENT, "Vyrel/" VYREL_VERSION);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);  // runs on worker threads
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.stall_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, static_cast<long>(DOWNLOAD_PIECE_BYTES));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_callback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, progress_callback);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &options);

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (code == CURLE_WRITE_ERROR && !sink.error.empty()) throw DownloadError(sink.error);
    if (code == CURLE_ABORTED_BY_CALLBACK) throw DownloadError("cancelled");
    if (code == CURLE_HTTP_RETURNED_ERROR) throw DownloadError("HTTP status " + std::to_string(status));
    if (code != CURLE_OK) {
        throw DownloadError(error_text[0] != '\0' ? std::string(error_text.data())
                                                  : curl_easy_strerror(code));
    }
    if (status < 200 || status > 299) throw DownloadError("HTTP status " + std::to_string(status));
}

std::string error_text_of(int error) { return std::generic_category().message(error); }

}  // namespace

void download_to_file(const std::string& url, const std::filesystem::path& target,
                      const DownloadOptions& options) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw DownloadError("cannot create " + utf8_from_path(target) + ": " + error_text_of(errno));
    Sink sink;
    sink.write = [&](const char* data, std::size_t size) {
        out.write(data, static_cast<std::streamsize>(size));
        if (out) return true;
        sink.error = "cannot write " + utf8_from_path(target) + ": " + error_text_of(errno);
        return false;
    };
    transfer(url, options, sink);
    out.close();
    if (!out) throw DownloadError("cannot write " + utf8_from_path(target) + ": " + error_text_of(errno));
}

std::string fetch_text(const std::string& url, const DownloadOptions& options, std::size_t max_bytes) {
    std::string body;
    Sink sink;
    sink.write = [&](const char* data, std::size_t size) {
        if (body.size() + size > max_bytes) {
            sink.error = "the reply is longer than " + std::to_string(max_bytes) + " bytes";
            return false;
        }
        body.append(data, size);
        return true;
    };
    transfer(url, options, sink);
    return body;
}

std::string sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DownloadError("cannot read " + utf8_from_path(path) + ": " + error_text_of(errno));
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) {
        throw DownloadError("cannot compute SHA-256");
    }
    std::vector<char> buffer(DOWNLOAD_PIECE_BYTES);
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (got > 0 && EVP_DigestUpdate(context.get(), buffer.data(), got) != 1) {
            throw DownloadError("cannot compute SHA-256");
        }
    }
    if (in.bad()) throw DownloadError("cannot read " + utf8_from_path(path));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1)
        throw DownloadError("cannot compute SHA-256");
    static constexpr char HEX[] = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(HEX[digest[i] >> 4]);
        text.push_back(HEX[digest[i] & 0x0f]);
    }
    return text;
}

std::string parse_release_checksum(std::string_view reply) {
    const auto json = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) throw DownloadError("the update service did not answer with a JSON object");
    const auto found = json.find("checksum");
    if (found == json.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        throw DownloadError("the update service gave no checksum");
    }
    std::string checksum = found->get<std::string>();
    const bool hex = std::all_of(checksum.begin(), checksum.end(), [](unsigned char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    if (checksum.size() != 64 || !hex) throw DownloadError("the update service gave no SHA-256 checksum");
    std::transform(checksum.begin(), checksum.end(), checksum.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return checksum;
}

std::string fetch_release_checksum(const std::string& update_service_url, const DownloadOptions& options) {
    return parse_release_checksum(fetch_text(update_service_url, options));
}

}  // namespace vyrel
