#pragma once
// The running program: the server thread, the banner, the headless and desktop runs and the one
// exit sequence.
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "app/desktop_ui.hpp"

namespace vyrel {

class Config;
class Notifier;
class SingleInstance;
class WebApp;
namespace http {
class HttpServer;
}

class VyrelApplication {
  public:
    // Without a desktop (or when it cannot open) the desktop run falls back to the headless one.
    // With `instance` (claimed), later starts from the app folder are told what runs and, in
    // desktop mode, bring the window to the front.
    VyrelApplication(Config& config, WebApp& web_app, bool headless = false, bool no_tray = false,
                     DesktopUi* desktop = nullptr, Notifier* notifier = nullptr,
                     SingleInstance* instance = nullptr);
    ~VyrelApplication();
    VyrelApplication(const VyrelApplication&) = delete;
    VyrelApplication& operator=(const VyrelApplication&) = delete;

    // Runs until the program ends; the result is the process's exit status.
    int run();

    // The one way out: runs once, whichever thread asks first; later calls return at once.
    void exit_app();

    // Desktop mode: the tray's restore (any thread) and the window's close request (UI thread).
    void start_tray();
    void show_window_from_tray();
    void on_window_close();

    // How long the exit waits for the server's stop hook before the process ends regardless.
    static constexpr std::chrono::seconds STOP_WAIT{3};

  private:
    // Opens the desktop unless headless; without one the run goes on headless and says so.
    void open_desktop();
    // False when the server could not listen; the reason has been printed (and, in desktop mode,
    // shown in a message box).
    bool start_server();
    void report_listen_failure(const std::exception& failure) const;
    void serve_later_starts();
    void print_banner() const;
    void run_headless();
    void run_desktop();

    Config& config_;
    WebApp& web_app_;
    bool headless_;
    bool no_tray_;
    DesktopUi* desktop_;
    Notifier* notifier_;
    SingleInstance* instance_;
    bool desktop_running_ = false;
    // Found when the server starts listening; the window shows them.
    WindowNotices notices_;
    std::unique_ptr<http::HttpServer> web_server_;
    std::thread server_thread_;
    std::shared_future<void> server_finished_;
    std::atomic<bool> is_exiting_{false};
};

}  // namespace vyrel
