#include "core/cloudflared_installer.hpp"

#include <system_error>
#include <utility>

#include "core/download.hpp"
#include "platform/code_signature.hpp"
#include "platform/files.hpp"
#include "platform/system.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

constexpr std::chrono::seconds CONNECT_TIMEOUT{60};

std::string default_download_url() {
    return std::string(DOWNLOAD_URL_BASE) + std::string(CLOUDFLARED_RELEASE);
}

std::string default_update_service_url() {
    return std::string(UPDATE_SERVICE_URL_BASE) + std::string(UPDATE_SERVICE_PLATFORM);
}

// Puts the checked download in place, over an older file in one step.
void install_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    if (!platform::rename_file(from, to, ec))
        throw std::system_error(ec, "cannot move " + utf8_from_path(from) + " to " + utf8_from_path(to));
}

}  // namespace

CloudflaredInstaller::CloudflaredInstaller(TunnelOptions options)
    : options_(std::move(options)),
      download_url_(options_.download_url.empty() ? default_download_url() : options_.download_url),
      update_service_url_(options_.update_service_url.empty() ? default_update_service_url()
                                                              : options_.update_service_url) {}

bool CloudflaredInstaller::is_available() const {
    std::error_code ec;
    if (std::filesystem::exists(binary_file(), ec)) return true;
    return platform::find_on_path("cloudflared", options_.search_path).has_value();
}

std::filesystem::path CloudflaredInstaller::binary_path() const {
    std::error_code ec;
    if (std::filesystem::exists(binary_file(), ec)) return binary_file();
    if (auto found = platform::find_on_path("cloudflared", options_.search_path)) return *found;
    return binary_file();
}

void CloudflaredInstaller::install(const std::function<bool()>& cancelled) {
    std::lock_guard lock(install_mutex_);
    try {
        if (cancelled()) throw DownloadError("cancelled");
        download_and_check_(cancelled);
    } catch (...) {
        // Whatever arrived was not checked: it must never be run, so it does not stay around.
        std::error_code ec;
        platform::remove_file(temp_file(), ec);
        throw;
    }
}

void CloudflaredInstaller::download_and_check_(const std::function<bool()>& cancelled) {
    DownloadOptions options;
    options.ca_bundle = options_.ca_bundle;
    options.connect_timeout = CONNECT_TIMEOUT;
    options.stall_timeout = options_.stall_timeout;
    options.cancelled = cancelled;

    std::filesystem::create_directories(options_.bin_dir);
    // The checksum comes first: what cannot be checked is not worth downloading.
    const std::string expected = fetch_release_checksum(update_service_url_, options);
    const auto temp = temp_file();
    download_to_file(download_url_, temp, options);
    const std::string actual = sha256_file(temp);
    if (actual != expected) {
        throw DownloadError("checksum mismatch: the release's SHA-256 is " + expected + ", the file's is " +
                            actual);
    }
    // A signature, where the file has one, must be Cloudflare's. Their Windows releases have long
    // come unsigned, so an unsigned file is taken on the strength of the checksum above.
    std::error_code ec;
    if (!platform::check_code_signature(temp, std::string(CLOUDFLARED_SIGNER), ec)) {
        throw DownloadError("signature check failed: " + ec.message());
    }
    if (!platform::make_executable(temp, ec)) {
        throw DownloadError("cannot make " + utf8_from_path(temp) + " executable: " + ec.message());
    }
    install_file(temp, binary_file());
}

}  // namespace vyrel
