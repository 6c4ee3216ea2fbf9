#pragma once
// The public tunnel: a cloudflared child in quick-tunnel mode pointed at the local web service,
// and the state the rest of the program reads (running flag, public URL, status text).
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace vyrel {

inline constexpr std::string_view QUICK_TUNNEL_DOMAIN = "trycloudflare.com";

struct TunnelOptions {
    std::filesystem::path bin_dir;      // bundle/bin: where cloudflared is looked for and downloaded to
    std::string download_url;           // empty: the release download for this platform
    std::string update_service_url;     // empty: the update service that publishes the release checksum
    std::filesystem::path ca_bundle;    // empty: the system's trusted certificates
};

class CloudflareTunnel {
public:
    using UrlCallback = std::function<void(const std::string& url)>;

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
};

// "{public_url}/api/upload" when the tunnel has a public URL, else "{local url}/api/upload".
std::string upload_url(const CloudflareTunnel& tunnel, int port);

}  // namespace vyrel
