#include "core/tunnel.hpp"

#include <exception>
#include <system_error>
#include <utility>

#include "base/log.hpp"
#include "core/download.hpp"
#include "core/network.hpp"
#include "core/utf8.hpp"
#include "core/utf8_path.hpp"
#include "platform/code_signature.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace vyrel {
namespace {

constexpr std::string_view TAG = "Tunnel";
constexpr std::chrono::seconds CONNECT_TIMEOUT{60};

std::string default_download_url() {
    return std::string(DOWNLOAD_URL_BASE) + std::string(CLOUDFLARED_RELEASE);
}

std::string default_update_service_url() {
    return std::string(UPDATE_SERVICE_URL_BASE) + std::string(UPDATE_SERVICE_PLATFORM);
}

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Renames over an existing file also where the system's rename will not replace one.
void install_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::error_code ec;
    std::filesystem::rename(from, to, ec);
    if (!ec) return;
    std::filesystem::remove(to, ec);
    std::filesystem::rename(from, to);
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

std::string upload_url(const CloudflareTunnel& tunnel, int port) {
    if (const auto url = tunnel.public_url()) return *url + "/api/upload";
    return local_url(port) + "/api/upload";
}

CloudflareTunnel::CloudflareTunnel(TunnelOptions options)
    : options_(std::move(options)),
      download_url_(options_.download_url.empty() ? default_download_url() : options_.download_url),
      update_service_url_(options_.update_service_url.empty() ? default_update_service_url()
                                                              : options_.update_service_url),
      status_message_("Kapalı") {}

CloudflareTunnel::~CloudflareTunnel() {
    std::shared_ptr<platform::ChildProcess> child;
    {
        std::lock_guard lock(state_mutex_);
        closing_ = true;
        ++generation_;  // every runner now gives up at its next step; a download is cancelled
        running_ = false;
        starting_ = false;
        child = std::move(process_);
    }
    // Killing the child ends its output, which ends the runner that reads it.
    if (child) child->kill();
    child.reset();
    std::vector<Runner> runners;
    {
        std::lock_guard lock(runners_mutex_);
        runners = std::move(runners_);
    }
    for (auto& runner : runners) {
        if (runner.thread.joinable()) runner.thread.join();
    }
}

void CloudflareTunnel::on_url_ready(UrlCallback callback) {
    std::lock_guard lock(callbacks_mutex_);
    url_callbacks_.push_back(std::move(callback));
}

void CloudflareTunnel::on_status_changed(StatusCallback observer) {
    std::lock_guard lock(state_mutex_);
    status_observers_.push_back(std::move(observer));
}

bool CloudflareTunnel::is_binary_available() const {
    std::error_code ec;
    if (std::filesystem::exists(binary_file(), ec)) return true;
    return platform::find_on_path("cloudflared", options_.search_path).has_value();
}

std::filesystem::path CloudflareTunnel::get_binary_path() const {
    std::error_code ec;
    if (std::filesystem::exists(binary_file(), ec)) return binary_file();
    if (auto found = platform::find_on_path("cloudflared", options_.search_path)) return *found;
    return binary_file();
}

bool CloudflareTunnel::download_binary_sync() { return download_(std::nullopt); }

bool CloudflareTunnel::download_(std::optional<std::uint64_t> generation) {
    if (!set_status_if_(generation, "Cloudflare Tunnel indiriliyor...")) return false;
    const auto cancelled = [this, generation] {
        std::lock_guard lock(state_mutex_);
        return !current_locked_(generation);
    };
    // A runner of an earlier, stopped start may still be giving up its download.
    std::lock_guard download_lock(download_mutex_);
    try {
        if (cancelled()) throw DownloadError("cancelled");
        download_checked_(cancelled);
    } catch (const std::exception& e) {
        // Whatever arrived was not checked: it must never be run, so it does not stay around.
        std::error_code ec;
        std::filesystem::remove(temp_file(), ec);
        std::lock_guard lock(state_mutex_);
        if (!current_locked_(generation)) return false;  // stopped meanwhile: nothing to report
        set_status_locked_(std::string("İndirme hatası: ") + e.what());
        log_line(TAG, std::string("Download failed: ") + e.what());
        return false;
    }
    return set_status_if_(generation, "İndirme tamamlandı.");
}

void CloudflareTunnel::download_checked_(const std::function<bool()>& cancelled) {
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
    platform::check_code_signature(temp, std::string(CLOUDFLARED_SIGNER));
    std::error_code ec;
    if (!platform::make_executable(temp, ec)) {
        throw DownloadError("cannot make " + utf8_from_path(temp) + " executable: " + ec.message());
    }
    install_file(temp, binary_file());
}

void CloudflareTunnel::start_tunnel(int local_port, UrlCallback on_ready) {
    join_finished_runners_();
    std::uint64_t generation = 0;
    {
        std::lock_guard lock(state_mutex_);
        // One cloudflared at most: a start while one runs or is on its way changes nothing.
        if (closing_ || running_ || starting_) return;
        starting_ = true;
        generation = ++generation_;
    }
    try {
        std::lock_guard lock(runners_mutex_);
        runners_.reserve(runners_.size() + 1);
        auto finished = std::make_shared<std::atomic<bool>>(false);
        std::thread thread(
            [this, generation, local_port, on_ready = std::move(on_ready), finished]() mutable {
                run_(generation, local_port, std::move(on_ready));
                finished->store(true);
            });
        runners_.push_back(Runner{std::move(thread), std::move(finished)});
    } catch (const std::exception& e) {
        std::lock_guard lock(state_mutex_);
        if (!current_locked_(generation)) return;
        starting_ = false;
        set_status_locked_(std::string("Tünel hatası: ") + e.what());
        log_line(TAG, std::string("Error starting cloudflared: ") + e.what());
    }
}

void CloudflareTunnel::run_(std::uint64_t generation, int local_port, UrlCallback on_ready) {
    std::shared_ptr<platform::ChildProcess> child;
    try {
        if (!is_binary_available()) {
            {
                std::lock_guard lock(state_mutex_);
                if (!current_locked_(generation)) return;
                log_line(TAG, "cloudflared.exe bulunamadı, otomatik indiriliyor...");
            }
            if (!download_(generation)) {
                std::lock_guard lock(state_mutex_);
                if (!current_locked_(generation)) return;
                set_status_locked_("Cloudflare indirilemedi.");
                starting_ = false;
                return;
            }
        }
        const auto path = get_binary_path();
        if (!set_status_if_(generation, "Tünel başlatılıyor...")) return;

        const std::vector<std::string> arguments{utf8_from_path(path), "tunnel", "--url",
                                                 "http://127.0.0.1:" + std::to_string(local_port),
                                                 "--no-autoupdate"};
        {
            // Started under the lock, so a stop either comes first (and nothing is started) or
            // finds the child in `process_`.
            std::lock_guard lock(state_mutex_);
            if (!current_locked_(generation)) return;
            try {
                child = platform::ChildProcess::spawn(arguments);
            } catch (const std::exception& e) {
                set_status_locked_(std::string("Tünel hatası: ") + e.what());
                log_line(TAG, std::string("Error starting cloudflared: ") + e.what());
                starting_ = false;
                return;
            }
            process_ = child;
            running_ = true;
            starting_ = false;
        }
        read_output_(generation, child, on_ready);
    } catch (const std::exception& e) {
        std::lock_guard lock(state_mutex_);
        if (current_locked_(generation) && !child) {
            set_status_locked_(std::string("Tünel hatası: ") + e.what());
            log_line(TAG, std::string("Error starting cloudflared: ") + e.what());
            starting_ = false;
        }
    }
    // The child is killed when the thread that started it ends: stay until it has gone.
    if (child) child->wait_for_exit();
}

void CloudflareTunnel::read_output_(std::uint64_t generation,
                                    const std::shared_ptr<platform::ChildProcess>& child,
                                    const UrlCallback& on_ready) {
    bool draining = false;
    try {
        while (auto line = child->read_line()) {
            // Once the URL is known (or the start was stopped) the rest is read and dropped, so the
            // child never blocks on a full pipe.
            if (draining) continue;
            auto url = find_public_url(replace_invalid_utf8(*line));
            {
                std::lock_guard lock(state_mutex_);
                if (!current_locked_(generation) || !running_) {
                    draining = true;
                    continue;
                }
                if (!url) continue;
                draining = true;
                public_url_ = *url;
                set_status_locked_("Aktif: " + *url);
                log_line(TAG, "Public HTTPS URL ready: " + *url);
            }
            publish_url_(*url, on_ready);
        }
    } catch (const std::exception& e) {
        bool ours = false;
        {
            std::lock_guard lock(state_mutex_);
            ours = current_locked_(generation) && process_ == child;
            if (ours) {
                set_status_locked_(std::string("Tünel hatası: ") + e.what());
                log_line(TAG, std::string("Error starting cloudflared: ") + e.what());
                running_ = false;
                process_.reset();
            }
        }
        // Nobody would read or stop it any more, and it would block a later start.
        if (ours && child->terminate()) child->kill();
    }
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
        std::lock_guard lock(callbacks_mutex_);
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
        running_ = false;
        starting_ = false;
        public_url_.reset();
        set_status_locked_("Kapalı");
        child = std::move(process_);
    }
    if (child && child->terminate()) child->kill();
    child.reset();
    log_line(TAG, "Stopped.");
}

bool CloudflareTunnel::is_running() const { return running_.load(); }

bool CloudflareTunnel::is_starting() const { return starting_.load(); }

std::optional<std::string> CloudflareTunnel::public_url() const {
    std::lock_guard lock(state_mutex_);
    return public_url_;
}

std::string CloudflareTunnel::status_message() const {
    std::lock_guard lock(state_mutex_);
    return status_message_;
}

bool CloudflareTunnel::set_status_if_(std::optional<std::uint64_t> generation, const std::string& text) {
    std::lock_guard lock(state_mutex_);
    if (!current_locked_(generation)) return false;
    set_status_locked_(text);
    return true;
}

void CloudflareTunnel::set_status_locked_(const std::string& text) {
    status_message_ = text;
    for (const auto& observer : status_observers_) {
        try {
            observer(text);
        } catch (...) {
        }
    }
}

bool CloudflareTunnel::current_locked_(std::optional<std::uint64_t> generation) const {
    return !closing_ && (!generation || *generation == generation_);
}

void CloudflareTunnel::join_finished_runners_() {
    std::lock_guard lock(runners_mutex_);
    for (auto it = runners_.begin(); it != runners_.end();) {
        if (it->finished->load()) {
            it->thread.join();
            it = runners_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace vyrel
