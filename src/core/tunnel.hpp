#pragma once
// The public tunnel: a cloudflared child in quick-tunnel mode pointed at the local web service,
// and the state the rest of the program reads (running flag, public URL, status text).
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace vyrel::platform {
class ChildProcess;
}

namespace vyrel {

inline constexpr std::string_view QUICK_TUNNEL_DOMAIN = "trycloudflare.com";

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

class CloudflareTunnel {
  public:
    using UrlCallback = std::function<void(const std::string& url)>;
    using StatusCallback = std::function<void(const std::string& status)>;

    explicit CloudflareTunnel(TunnelOptions options);
    ~CloudflareTunnel();  // ends the child: no cloudflared outlives the program
    CloudflareTunnel(const CloudflareTunnel&) = delete;
    CloudflareTunnel& operator=(const CloudflareTunnel&) = delete;

    void on_url_ready(UrlCallback callback);
    bool is_binary_available() const;
    std::filesystem::path get_binary_path() const;
    bool download_binary_sync();

    // Returns at once; the work happens on a runner thread. Ignored while running or starting.
    void start_tunnel(int local_port, UrlCallback on_ready = {});
    void stop_tunnel();

    bool is_running() const;
    // True from a start until its runner has launched the child or given up.
    bool is_starting() const;
    std::optional<std::string> public_url() const;
    std::string status_message() const;

    // Called with every new status text, in order, on the thread that sets it. It runs while the
    // state is being changed: it must not call back into the tunnel (post the work elsewhere).
    void on_status_changed(StatusCallback observer);

    std::filesystem::path binary_file() const { return options_.bin_dir / CLOUDFLARED_FILE_NAME; }
    std::filesystem::path temp_file() const { return options_.bin_dir / CLOUDFLARED_TEMP_NAME; }

  private:
    struct Runner {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void run_(std::uint64_t generation, int local_port, UrlCallback on_ready);
    // A download for the start `generation`, or for a direct call when it is empty: only the
    // current start may change the status.
    bool download_(std::optional<std::uint64_t> generation);
    void download_checked_(const std::function<bool()>& cancelled);
    void read_output_(std::uint64_t generation, const std::shared_ptr<platform::ChildProcess>& child,
                      const UrlCallback& on_ready);
    void publish_url_(const std::string& url, const UrlCallback& on_ready);
    // Sets the status when `generation` is still the current start (or is empty); false otherwise.
    bool set_status_if_(std::optional<std::uint64_t> generation, const std::string& text);
    void set_status_locked_(const std::string& text);
    bool current_locked_(std::optional<std::uint64_t> generation) const;
    void join_finished_runners_();

    const TunnelOptions options_;
    const std::string download_url_;
    const std::string update_service_url_;

    // Guards the fields below it. Never held while downloading, reading or calling callbacks.
    mutable std::mutex state_mutex_;
    std::uint64_t generation_ = 0;  // bumped by every start, stop and the destructor
    bool closing_ = false;
    std::shared_ptr<platform::ChildProcess> process_;
    std::optional<std::string> public_url_;
    std::string status_message_;
    std::vector<StatusCallback> status_observers_;
    std::atomic<bool> running_{false};
    std::atomic<bool> starting_{false};

    // One download at a time: they share the temporary file.
    std::mutex download_mutex_;

    mutable std::mutex callbacks_mutex_;
    std::vector<UrlCallback> url_callbacks_;

    std::mutex runners_mutex_;
    std::vector<Runner> runners_;
};

// The public URL in one line of cloudflared's output: the first "https://{label}.trycloudflare.com",
// where the label is one or more of [a-zA-Z0-9-]; only that much (no port, path or slash).
std::optional<std::string> find_public_url(std::string_view line);

// "{public_url}/api/upload" when the tunnel has a public URL, else "{local url}/api/upload".
std::string upload_url(const CloudflareTunnel& tunnel, int port);

}  // namespace vyrel
