#pragma once
// The public tunnel: a cloudflared child in quick-tunnel mode pointed at the local web service,
// and the state the rest of the program reads (phase, public URL, status text). Finding and
// fetching the program is the installer's part (core/cloudflared_installer.hpp).
#include <atomic>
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

#include "base/system_texts.hpp"
#include "core/cloudflared_installer.hpp"

namespace vyrel::platform {
class ChildProcess;
}

namespace vyrel {

inline constexpr std::string_view QUICK_TUNNEL_DOMAIN = "trycloudflare.com";

enum class TunnelPhase {
    off,
    starting,         // from an accepted start until the child is launched or the start gave up
    waiting_for_url,  // the child runs; its public URL has not come yet
    active,           // the child runs and its public URL is known
};

// The tunnel's whole state at one moment.
struct TunnelSnapshot {
    TunnelPhase phase = TunnelPhase::off;
    TunnelStatus status = TunnelStatus::off;
    std::string status_detail;  // what follows the status's words: the reason or the public URL
    std::optional<std::string> public_url;

    bool operator==(const TunnelSnapshot&) const = default;
    bool is_running() const { return phase == TunnelPhase::waiting_for_url || phase == TunnelPhase::active; }
    std::string status_text(TextLanguage language = TextLanguage::turkish) const {
        return tunnel_status_text(status, status_detail, language);
    }
};

// The state in one word, for the web page: "off", "starting", "waiting_for_url", "active", or
// "failed" while the latest start's failure stands (the phase is off again and the status says why).
std::string_view tunnel_state_name(const TunnelSnapshot& snapshot);

class CloudflareTunnel {
  public:
    using UrlCallback = std::function<void(const std::string& url)>;
    using StatusCallback = std::function<void(const std::string& status)>;
    using PhaseCallback = std::function<void(TunnelPhase phase)>;

    explicit CloudflareTunnel(TunnelOptions options);
    ~CloudflareTunnel();  // ends the child: no cloudflared outlives the program
    CloudflareTunnel(const CloudflareTunnel&) = delete;
    CloudflareTunnel& operator=(const CloudflareTunnel&) = delete;

    // Called with each public URL as it is found, on the runner thread, without the lock.
    void on_url_ready(UrlCallback callback);
    bool is_binary_available() const { return installer_.is_available(); }
    std::filesystem::path get_binary_path() const { return installer_.binary_path(); }
    // Installs cloudflared now, reporting through the status text as a start's download does.
    bool download_binary_sync();

    // Returns at once; the work happens on a runner thread. Ignored while running or starting.
    void start_tunnel(int local_port, UrlCallback on_ready = {});
    void stop_tunnel();

    TunnelPhase phase() const { return phase_.load(); }
    bool is_running() const;
    // True from a start until its runner has launched the child or given up.
    bool is_starting() const { return phase() == TunnelPhase::starting; }
    std::optional<std::string> public_url() const;
    std::string status_message() const;
    TunnelSnapshot snapshot() const;

    // Observers of every new status text and of every change of phase, each called in order on the
    // thread that makes the change. They run under the tunnel's lock, so they see the changes in
    // the order they happen: they must not call back into the tunnel (post the work elsewhere).
    void on_status_changed(StatusCallback observer);
    void on_phase_changed(PhaseCallback observer);

    std::filesystem::path binary_file() const { return installer_.binary_file(); }
    std::filesystem::path temp_file() const { return installer_.temp_file(); }

  private:
    struct Runner {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> finished;
    };

    void run_(std::uint64_t generation, int local_port, const UrlCallback& on_ready);
    // The child for the start `generation`, launched under the lock; nullptr when the start was
    // stopped or the launch failed (the state then says so).
    std::shared_ptr<platform::ChildProcess> launch_(std::uint64_t generation, int local_port);
    // A download for the start `generation`, or for a direct call when it is empty: only the
    // current start may change the status.
    bool download_(std::optional<std::uint64_t> generation);
    void read_output_(std::uint64_t generation, const std::shared_ptr<platform::ChildProcess>& child,
                      const UrlCallback& on_ready);
    void publish_url_(const std::string& url, const UrlCallback& on_ready);
    // Sets the status when `generation` is still the current start (or is empty); false otherwise.
    bool set_status_if_(std::optional<std::uint64_t> generation, TunnelStatus status);
    void set_status_locked_(TunnelStatus status, std::string detail = {});
    void set_phase_locked_(TunnelPhase phase);
    // A start that gave up: the status says why, the phase is off again.
    void fail_start_locked_(TunnelStatus status, const std::string& reason);
    bool current_locked_(std::optional<std::uint64_t> generation) const;
    void join_finished_runners_();

    CloudflaredInstaller installer_;

    // Guards the fields below it. Held for every change of the tunnel's state, including launching
    // the child (so a stop either comes first and nothing is launched, or finds the child in
    // `process_`) and calling the status and phase observers. Never held while downloading,
    // reading the child's output, calling URL callbacks or joining runners.
    mutable std::mutex state_mutex_;
    std::uint64_t generation_ = 0;  // bumped by every start, stop and the destructor
    bool closing_ = false;
    std::shared_ptr<platform::ChildProcess> process_;
    std::optional<std::string> public_url_;
    TunnelStatus status_ = TunnelStatus::off;
    std::string status_detail_;
    std::vector<StatusCallback> status_observers_;
    std::vector<PhaseCallback> phase_observers_;
    std::vector<UrlCallback> url_callbacks_;
    std::vector<Runner> runners_;
    // Written under the lock; read without it.
    std::atomic<TunnelPhase> phase_{TunnelPhase::off};
};

// The public URL in one line of cloudflared's output: the first "https://{label}.trycloudflare.com",
// where the label is one or more of [a-zA-Z0-9-]; only that much (no port, path or slash).
std::optional<std::string> find_public_url(std::string_view line);

}  // namespace vyrel
