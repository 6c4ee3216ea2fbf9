#include "core/tunnel.hpp"

#include <exception>
#include <utility>

#include "base/log.hpp"
#include "core/download.hpp"
#include "platform/child_process.hpp"
#include "text/utf8.hpp"
#include "text/utf8_path.hpp"

namespace vyrel {
namespace {

constexpr std::string_view TAG = "Tunnel";

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

}  // namespace

std::optional<std::string> find_public_url(std::string_view line) {
    constexpr std::string_view SCHEME = "https://";
    for (auto at = line.find(SCHEME); at != std::string_view::npos; at = line.find(SCHEME, at + 1)) {
        auto end = at + SCHEME.size();
        while (end < line.size() && is_label_char(line[end])) ++end;
        if (end == at + SCHEME.size()) continue;
        const auto rest = line.substr(end);
        if (rest.size() > QUICK_TUNNEL_DOMAIN.size() && rest[0] == '.' &&
            rest.substr(1, QUICK_TUNNEL_DOMAIN.size()) == QUICK_TUNNEL_DOMAIN) {
            return std::string(line.substr(at, end - at + 1 + QUICK_TUNNEL_DOMAIN.size()));
        }
    }
    return std::nullopt;
}

CloudflareTunnel::CloudflareTunnel(TunnelOptions options) : installer_(std::move(options)) {}

CloudflareTunnel::~CloudflareTunnel() {
    std::shared_ptr<platform::ChildProcess> child;
    std::vector<Runner> runners;
    {
        std::lock_guard lock(state_mutex_);
        closing_ = true;  // no start is taken from now on, so no runner is added
        ++generation_;    // every runner now gives up at its next step; a download is cancelled
        phase_ = TunnelPhase::off;
        child = std::move(process_);
        runners = std::move(runners_);
    }
    // Killing the child ends its output, which ends the runner that reads it.
    if (child) child->kill();
    child.reset();
    for (auto& runner : runners) {
        if (runner.thread.joinable()) runner.thread.join();
    }
}

void CloudflareTunnel::on_url_ready(UrlCallback callback) {
    std::lock_guard lock(state_mutex_);
    url_callbacks_.push_back(std::move(callback));
}

void CloudflareTunnel::on_status_changed(StatusCallback observer) {
    std::lock_guard lock(state_mutex_);
    status_observers_.push_back(std::move(observer));
}

void CloudflareTunnel::on_phase_changed(PhaseCallback observer) {
    std::lock_guard lock(state_mutex_);
    phase_observers_.push_back(std::move(observer));
}

bool CloudflareTunnel::download_binary_sync() { return download_(std::nullopt); }

bool CloudflareTunnel::download_(std::optional<std::uint64_t> generation) {
    if (!set_status_if_(generation, TunnelStatus::downloading)) return false;
    const auto cancelled = [this, generation] {
        std::lock_guard lock(state_mutex_);
        return !current_locked_(generation);
    };
    try {
        // A runner of an earlier, stopped start may still be giving up its download: this waits.
        installer_.install(cancelled);
    } catch (const std::exception& e) {
        std::lock_guard lock(state_mutex_);
        if (!current_locked_(generation)) return false;  // stopped meanwhile: nothing to report
        set_status_locked_(TunnelStatus::download_failed, e.what());
        log_line(TAG, std::string("Download failed: ") + e.what());
        return false;
    }
    return set_status_if_(generation, TunnelStatus::downloaded);
}

void CloudflareTunnel::start_tunnel(int local_port, UrlCallback on_ready) {
    join_finished_runners_();
    std::lock_guard lock(state_mutex_);
    // One cloudflared at most: a start while one runs or is on its way changes nothing.
    if (closing_ || phase_ != TunnelPhase::off) return;
    const std::uint64_t generation = ++generation_;
    set_phase_locked_(TunnelPhase::starting);
    try {
        runners_.reserve(runners_.size() + 1);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        // The runner waits for this lock before its first step.
        std::thread thread([this, generation, local_port, on_ready = std::move(on_ready), finished] {
            run_(generation, local_port, on_ready);
            finished->store(true);
        });
        runners_.push_back(Runner{std::move(thread), std::move(finished)});
    } catch (const std::exception& e) {
        fail_start_locked_(TunnelStatus::failed, e.what());
    }
}

void CloudflareTunnel::run_(std::uint64_t generation, int local_port, const UrlCallback& on_ready) {
    std::shared_ptr<platform::ChildProcess> child;
    try {
        if (!installer_.is_available()) {
            {
                std::lock_guard lock(state_mutex_);
                if (!current_locked_(generation)) return;
                log_line(TAG, CLOUDFLARED_MISSING_LINE);
            }
            if (!download_(generation)) {
                std::lock_guard lock(state_mutex_);
                if (current_locked_(generation)) fail_start_locked_(TunnelStatus::not_downloaded, {});
                return;
            }
        }
        child = launch_(generation, local_port);
        if (child) read_output_(generation, child, on_ready);
    } catch (const std::exception& e) {
        std::lock_guard lock(state_mutex_);
        if (current_locked_(generation) && !child) fail_start_locked_(TunnelStatus::failed, e.what());
    }
    // The child is killed when the thread that started it ends: stay until it has gone.
    if (child) child->wait_for_exit();
}

std::shared_ptr<platform::ChildProcess> CloudflareTunnel::launch_(std::uint64_t generation, int local_port) {
    const auto path = installer_.binary_path();
    if (!set_status_if_(generation, TunnelStatus::launching)) return nullptr;
    const std::vector<std::string> arguments{utf8_from_path(path), "tunnel", "--url",
                                             "http://127.0.0.1:" + std::to_string(local_port),
                                             "--no-autoupdate"};
    // Launched under the lock, so a stop either comes first (and nothing is launched) or finds the
    // child in `process_`.
    std::lock_guard lock(state_mutex_);
    if (!current_locked_(generation)) return nullptr;
    std::error_code ec;
    process_ = platform::ChildProcess::spawn(arguments, ec);
    if (!process_) {
        fail_start_locked_(TunnelStatus::failed, "cannot start " + arguments[0] + ": " + ec.message());
        return nullptr;
    }
    set_phase_locked_(TunnelPhase::waiting_for_url);
    return process_;
}

void CloudflareTunnel::read_output_(std::uint64_t generation,
                                    const std::shared_ptr<platform::ChildProcess>& child,
                                    const UrlCallback& on_ready) {
    bool draining = false;
    std::error_code ec;
    for (;;) {
        const auto line = child->read_line(ec);
        if (!line) break;
        // Once the URL is known (or the start was stopped) the rest is read and dropped, so the
        // child never blocks on a full pipe.
        if (draining) continue;
        auto url = find_public_url(replace_invalid_utf8(*line));
        {
            std::lock_guard lock(state_mutex_);
            if (!current_locked_(generation) || !is_running()) {
                draining = true;
                continue;
            }
            if (!url) continue;
            draining = true;
            public_url_ = *url;
            set_status_locked_(TunnelStatus::active, *url);
            log_line(TAG, "Public HTTPS URL ready: " + *url);
            set_phase_locked_(TunnelPhase::active);
        }
        publish_url_(*url, on_ready);
    }
    if (!ec) return;
    bool ours = false;
    {
        std::lock_guard lock(state_mutex_);
        ours = current_locked_(generation) && process_ == child;
        if (ours) {
            fail_start_locked_(TunnelStatus::failed, "cannot read the output of the child: " + ec.message());
            process_.reset();
        }
    }
    // Nobody would read or stop it any more, and it would block a later start.
    if (ours && child->terminate()) child->kill();
}

void CloudflareTunnel::publish_url_(const std::string& url, const UrlCallback& on_ready) {
    if (on_ready) {
        try {
            on_ready(url);
        } catch (...) {
        }
    }
    std::vector<UrlCallback> callbacks;
    {
        std::lock_guard lock(state_mutex_);
        callbacks = url_callbacks_;
    }
    for (const auto& callback : callbacks) {
        try {
            callback(url);
        } catch (...) {
        }
    }
}

void CloudflareTunnel::stop_tunnel() {
    std::shared_ptr<platform::ChildProcess> child;
    {
        std::lock_guard lock(state_mutex_);
        ++generation_;  // a runner still at work gives up at its next step
        set_phase_locked_(TunnelPhase::off);
        public_url_.reset();
        set_status_locked_(TunnelStatus::off);
        child = std::move(process_);
    }
    if (child && child->terminate()) child->kill();
    child.reset();
    log_line(TAG, "Stopped.");
}

bool CloudflareTunnel::is_running() const {
    const TunnelPhase now = phase();
    return now == TunnelPhase::waiting_for_url || now == TunnelPhase::active;
}

std::optional<std::string> CloudflareTunnel::public_url() const {
    std::lock_guard lock(state_mutex_);
    return public_url_;
}

std::string CloudflareTunnel::status_message() const { return snapshot().status_text(); }

TunnelSnapshot CloudflareTunnel::snapshot() const {
    std::lock_guard lock(state_mutex_);
    return {phase_.load(), status_, status_detail_, public_url_};
}

std::string_view tunnel_state_name(const TunnelSnapshot& snapshot) {
    switch (snapshot.phase) {
        case TunnelPhase::starting:
            return "starting";
        case TunnelPhase::waiting_for_url:
            return "waiting_for_url";
        case TunnelPhase::active:
            return "active";
        case TunnelPhase::off:
            break;
    }
    const bool failed =
        snapshot.status == TunnelStatus::failed || snapshot.status == TunnelStatus::not_downloaded;
    return failed ? "failed" : "off";
}

bool CloudflareTunnel::set_status_if_(std::optional<std::uint64_t> generation, TunnelStatus status) {
    std::lock_guard lock(state_mutex_);
    if (!current_locked_(generation)) return false;
    set_status_locked_(status);
    return true;
}

void CloudflareTunnel::set_status_locked_(TunnelStatus status, std::string detail) {
    status_ = status;
    status_detail_ = std::move(detail);
    const std::string text = tunnel_status_text(status_, status_detail_);
    for (const auto& observer : status_observers_) {
        try {
            observer(text);
        } catch (...) {
        }
    }
}

void CloudflareTunnel::set_phase_locked_(TunnelPhase phase) {
    if (phase_ == phase) return;
    phase_ = phase;
    for (const auto& observer : phase_observers_) {
        try {
            observer(phase);
        } catch (...) {
        }
    }
}

void CloudflareTunnel::fail_start_locked_(TunnelStatus status, const std::string& reason) {
    set_status_locked_(status, reason);
    if (status == TunnelStatus::failed) log_line(TAG, "Error starting cloudflared: " + reason);
    set_phase_locked_(TunnelPhase::off);
}

bool CloudflareTunnel::current_locked_(std::optional<std::uint64_t> generation) const {
    return !closing_ && (!generation || *generation == generation_);
}

void CloudflareTunnel::join_finished_runners_() {
    std::vector<Runner> finished;
    {
        std::lock_guard lock(state_mutex_);
        for (auto it = runners_.begin(); it != runners_.end();) {
            if (it->finished->load()) {
                finished.push_back(std::move(*it));
                it = runners_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (auto& runner : finished) runner.thread.join();
}

}  // namespace vyrel
