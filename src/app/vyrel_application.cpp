#include "app/vyrel_application.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "app/firewall_notice.hpp"
#include "app/single_instance.hpp"
#include "base/config.hpp"
#include "base/log.hpp"
#include "base/system_texts.hpp"
#include "core/io_threads.hpp"
#include "core/network.hpp"
#include "core/notifier.hpp"
#include "platform/console.hpp"
#include "platform/system.hpp"
#include "server/http_server.hpp"
#include "server/web_app.hpp"

namespace vyrel {

VyrelApplication::VyrelApplication(Config& config, WebApp& web_app, bool headless, bool no_tray,
                                   DesktopUi* desktop, Notifier* notifier, SingleInstance* instance)
    : config_(config),
      web_app_(web_app),
      headless_(headless),
      no_tray_(no_tray),
      desktop_(desktop),
      notifier_(notifier),
      instance_(instance) {}

VyrelApplication::~VyrelApplication() {
    if (server_thread_.joinable()) {
        if (web_server_) web_server_->request_stop();
        server_thread_.join();
    }
}

int VyrelApplication::run() {
    // The first look-up of the PC's addresses is the one that waits: here, before the server runs.
    get_local_ips();
    // Before the server: a port it cannot have is told in the window's way in desktop mode.
    open_desktop();
    if (!start_server()) return 1;
    serve_later_starts();
    if (headless_) {
        run_headless();
    } else {
        run_desktop();
    }
    exit_app();  // returns at once when the loop ended through it
    return 0;
}

void VyrelApplication::open_desktop() {
    if (headless_ || (desktop_ != nullptr && desktop_->open())) return;
    log_line("Vyrel", desktop_ == nullptr ? "Desktop window not available in this build; running headless."
                                          : "No desktop display found; running headless.");
    headless_ = true;
}

void VyrelApplication::serve_later_starts() {
    if (instance_ == nullptr) return;
    const InstanceNote note{!headless_, config_.port(), config_.save_dir()};
    std::function<void()> on_show;
    if (!headless_) on_show = [this] { show_window_from_tray(); };
    instance_->serve(note, std::move(on_show));
}

void VyrelApplication::run_desktop() {
    desktop_running_ = true;
    start_tray();
    desktop_->create_window(notices_, [this] { on_window_close(); });
    desktop_->run_loop([this] { exit_app(); });
}

void VyrelApplication::start_tray() {
    if (no_tray_) return;
    desktop_->start_tray([this] { show_window_from_tray(); }, [this] { exit_app(); });
    if (!desktop_->tray_available())
        log_line("Vyrel", "No system tray found: closing the window minimises it instead of hiding it.");
}

void VyrelApplication::show_window_from_tray() {
    if (!desktop_->has_window()) return;
    desktop_->post_restore_window();
}

void VyrelApplication::on_window_close() {
    if (no_tray_) {
        exit_app();
        return;
    }
    // Hidden with no tray to bring it back, the window would be out of reach for good.
    if (!desktop_->tray_available()) {
        desktop_->minimise_window();
        return;
    }
    desktop_->hide_window();
    if (notifier_ != nullptr)
        notifier_->show_toast(std::string(BACKGROUND_TOAST_TITLE), std::string(BACKGROUND_TOAST_MESSAGE));
}

bool VyrelApplication::start_server() {
    const int port = config_.port();
    web_server_ = std::make_unique<http::HttpServer>(web_app_.router(), web_app_.trust(), web_app_.hooks(),
                                                     web_app_.limits());
    try {
        web_server_->listen(config_.host(), static_cast<std::uint16_t>(port));
    } catch (const std::exception& e) {
        web_server_.reset();
        report_listen_failure(e);
        return false;
    }
    std::promise<void> finished;
    server_finished_ = finished.get_future().share();
    server_thread_ = std::thread([server = web_server_.get(), finished = std::move(finished)]() mutable {
        try {
            server->run();
        } catch (const std::exception& e) {
            log_line("Vyrel Server", std::string("Server stopped: ") + e.what());
        }
        finished.set_value();
    });
    print_banner();
    notices_.firewall_blocks_phones = report_blocking_firewall(static_cast<std::uint16_t>(port));
    return true;
}

void VyrelApplication::report_listen_failure(const std::exception& failure) const {
    const int port = config_.port();
    log_line("Vyrel Server",
             "Cannot listen on " + config_.host() + ":" + std::to_string(port) + ": " + failure.what());
    if (headless_) return;
    const auto* system_failure = dynamic_cast<const std::system_error*>(&failure);
    if (system_failure != nullptr && system_failure->code() == std::errc::address_in_use) {
        desktop_->show_start_failure({StartFailure::Reason::port_taken, port, {}, {}});
    } else {
        const std::string reason =
            system_failure != nullptr ? system_failure->code().message() : failure.what();
        desktop_->show_start_failure({StartFailure::Reason::cannot_listen, port, reason, {}});
    }
}

void VyrelApplication::print_banner() const {
    // One write: the start hook's line from the server thread may come before or after the banner,
    // never inside it.
    print_line(start_banner(local_url(config_.port()), config_.save_dir()));
}

void VyrelApplication::run_headless() {
    log_line("Vyrel", HEADLESS_LINE);
    while (!platform::wait_for_interrupt(std::chrono::seconds(1))) {
        if (server_finished_.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
            log_line("Vyrel", "The web server stopped unexpectedly.");
            break;
        }
    }
}

void VyrelApplication::exit_app() {
    if (is_exiting_.exchange(true)) return;
    log_line("Vyrel", CLOSING_LINE);
    // A start from now on waits for this one to end rather than hand over to it.
    if (instance_ != nullptr) instance_->withdraw();
    if (desktop_running_) {
        desktop_->stop_tray();
        // Out of sight at once, while the uploads on their way get their replies.
        desktop_->hide_window();
    }
    if (web_server_) web_server_->request_stop();
    // The stop hook withdraws the announcement and ends the tunnel's child: give it a moment.
    if (server_thread_.joinable()) {
        if (server_finished_.wait_for(web_app_.limits().stop_grace + STOP_WAIT) ==
            std::future_status::ready) {
            server_thread_.join();
            // A write still on the disk's threads hands its result to the stopped loop, which must
            // outlive it.
            if (!IoThreads::instance().wait_idle_for(STOP_WAIT)) {
                log_line("Vyrel", "A disk write did not end in time; leaving anyway.");
                std::fflush(stdout);
                std::_Exit(0);
            }
        } else {
            log_line("Vyrel", "The server did not stop in time; leaving anyway.");
            std::fflush(stdout);
            std::_Exit(0);
        }
    }
    if (desktop_running_) desktop_->destroy_window();
}

}  // namespace vyrel
