#pragma once
// Finding cloudflared, and fetching it when it is missing: the release download, checked against
// the checksum the update service publishes and, on Windows, against the signature it carries,
// then put in place in bin/. Nothing here runs it.
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyrel {

// The release build for this platform, and the name it is kept under in bin/.
#if defined(_WIN32)
inline constexpr std::string_view CLOUDFLARED_RELEASE = "cloudflared-windows-amd64.exe";
inline constexpr std::string_view CLOUDFLARED_FILE_NAME = "cloudflared.exe";
inline constexpr std::string_view UPDATE_SERVICE_PLATFORM = "os=windows&arch=amd64";
#elif defined(__aarch64__)
inline constexpr std::string_view CLOUDFLARED_RELEASE = "cloudflared-linux-arm64";
inline constexpr std::string_view CLOUDFLARED_FILE_NAME = "cloudflared";
inline constexpr std::string_view UPDATE_SERVICE_PLATFORM = "os=linux&arch=arm64";
#else
inline constexpr std::string_view CLOUDFLARED_RELEASE = "cloudflared-linux-amd64";
inline constexpr std::string_view CLOUDFLARED_FILE_NAME = "cloudflared";
inline constexpr std::string_view UPDATE_SERVICE_PLATFORM = "os=linux&arch=amd64";
#endif
inline constexpr std::string_view DOWNLOAD_URL_BASE =
    "https://github.com/cloudflare/cloudflared/releases/latest/download/";
inline constexpr std::string_view UPDATE_SERVICE_URL_BASE = "https://update.argotunnel.com/?";
// The publisher named in the certificate that signs cloudflared's Windows releases.
inline constexpr std::string_view CLOUDFLARED_SIGNER = "Cloudflare, Inc.";
// Where a download is written before it has been checked; it is never run from there.
inline constexpr std::string_view CLOUDFLARED_TEMP_NAME = "cloudflared.tmp";

struct TunnelOptions {
    std::filesystem::path bin_dir;           // bundle/bin: where cloudflared is looked for and downloaded to
    std::string download_url;                // empty: the release download for this platform
    std::string update_service_url;          // empty: the update service that publishes the release checksum
    std::filesystem::path ca_bundle;         // empty: the system's trusted certificates
    std::optional<std::string> search_path;  // in the PATH variable's form; empty: this process's PATH
    std::chrono::seconds stall_timeout{60};  // a download gives up after this long without a byte
};

class CloudflaredInstaller {
  public:
    explicit CloudflaredInstaller(TunnelOptions options);

    // bin/cloudflared, or else cloudflared on the search path.
    bool is_available() const;
    // The one that is available, bin/ first; bin/cloudflared when there is none.
    std::filesystem::path binary_path() const;

    // Downloads the release into temp_file(), checks it and renames it over binary_file(). Throws
    // DownloadError (or std::runtime_error from the signature check) saying what failed; the
    // temporary file is then gone. `cancelled` is asked before and during the transfer. One
    // install at a time: a second waits for the first, since they share the temporary file.
    void install(const std::function<bool()>& cancelled);

    std::filesystem::path binary_file() const { return options_.bin_dir / CLOUDFLARED_FILE_NAME; }
    std::filesystem::path temp_file() const { return options_.bin_dir / CLOUDFLARED_TEMP_NAME; }

  private:
    void download_and_check_(const std::function<bool()>& cancelled);

    const TunnelOptions options_;
    const std::string download_url_;
    const std::string update_service_url_;
    std::mutex install_mutex_;
};

}  // namespace vyrel
