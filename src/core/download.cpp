#include "core/download.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>
#include <vector>

#include "core/sha256.hpp"
#include "platform/https.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

// One GET with the rules every download here follows; the body goes to `write`, which may refuse
// with a description of its own in `refusal`.
void transfer(const std::string& url, const DownloadOptions& options,
              const std::function<bool(const char*, std::size_t)>& write, const std::string& refusal) {
    platform::HttpsGetOptions get;
    get.ca_bundle = options.ca_bundle;
    get.connect_timeout = options.connect_timeout;
    get.stall_timeout = options.stall_timeout;
    get.cancelled = options.cancelled;
    get.piece_bytes = DOWNLOAD_PIECE_BYTES;
    get.user_agent = "Vyrel/" VYREL_VERSION;
    std::error_code ec;
    std::string detail;
    if (platform::https_get(url, get, write, ec, detail)) return;
    if (!refusal.empty()) throw DownloadError(refusal);
    if (ec == std::errc::operation_canceled) throw DownloadError("cancelled");
    throw DownloadError(detail.empty() ? ec.message() : detail);
}

std::string error_text_of(int error) { return std::generic_category().message(error); }

}  // namespace

void download_to_file(const std::string& url, const std::filesystem::path& target,
                      const DownloadOptions& options) {
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    if (!out) throw DownloadError("cannot create " + utf8_from_path(target) + ": " + error_text_of(errno));
    std::string refusal;
    transfer(
        url, options,
        [&](const char* data, std::size_t size) {
            out.write(data, static_cast<std::streamsize>(size));
            if (out) return true;
            refusal = "cannot write " + utf8_from_path(target) + ": " + error_text_of(errno);
            return false;
        },
        refusal);
    out.close();
    if (!out) throw DownloadError("cannot write " + utf8_from_path(target) + ": " + error_text_of(errno));
}

std::string fetch_text(const std::string& url, const DownloadOptions& options, std::size_t max_bytes) {
    std::string body;
    std::string refusal;
    transfer(
        url, options,
        [&](const char* data, std::size_t size) {
            if (body.size() + size > max_bytes) {
                refusal = "the reply is longer than " + std::to_string(max_bytes) + " bytes";
                return false;
            }
            body.append(data, size);
            return true;
        },
        refusal);
    return body;
}

std::string sha256_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw DownloadError("cannot read " + utf8_from_path(path) + ": " + error_text_of(errno));
    try {
        Sha256 hash;
        std::vector<char> buffer(DOWNLOAD_PIECE_BYTES);
        while (in) {
            in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            hash.update({buffer.data(), static_cast<std::size_t>(in.gcount())});
        }
        if (in.bad()) throw DownloadError("cannot read " + utf8_from_path(path));
        return to_hex(hash.finish());
    } catch (const DownloadError&) {
        throw;
    } catch (const std::exception& e) {
        throw DownloadError(e.what());
    }
}

std::string parse_release_checksum(std::string_view reply) {
    const auto json = nlohmann::json::parse(reply, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) throw DownloadError("the update service did not answer with a JSON object");
    const auto found = json.find("checksum");
    if (found == json.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        throw DownloadError("the update service gave no checksum");
    }
    const auto digest = parse_sha256_hex(found->get_ref<const std::string&>());
    if (!digest) throw DownloadError("the update service gave no SHA-256 checksum");
    return to_hex(*digest);
}

std::string fetch_release_checksum(const std::string& update_service_url, const DownloadOptions& options) {
    return parse_release_checksum(fetch_text(update_service_url, options));
}

}  // namespace vyrel
