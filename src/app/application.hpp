#pragma once
// The running program: the server thread, the banner, the headless and desktop runs and the one
// exit sequence.
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string_view>
#include <thread>

#include "server/http_server.hpp"

namespace vyrel {

class Config;
class Notifier;
class WebApp;

// The desktop side: window, tray icon and UI loop. The GUI build provides it, which keeps this file
// free of the widget toolkit. Every callback it is given runs on the UI thread, and so does every
// call below unless it says otherwise.
class DesktopUi {
  public:
    virtual ~DesktopUi() = default;
    // Prepares the toolkit on the main thread; false when there is no display to show a window on.
    virtual bool open() = 0;
    virtual void start_tray(std::function<void()> on_show_window, std::function<void()> on_exit) = 0;
    // True while the desktop has a tray to show our icon in.
    virtual bool tray_available() const = 0;
    virtual void stop_tray() = 0;
    virtual void create_window(std::function<void()> on_close) = 0;
    virtual bool has_window() const = 0;  // any thread
    // Shows, raises and focuses the window, as a zero-delay task of the UI loop. Any thread.
    virtual void post_restore_window() = 0;
    virtual void hide_window() = 0;
    virtual void minimise_window() = 0;
    // Destroys the window as the UI loop's next task, which also ends the loop.
    virtual void destroy_window() = 0;
    // Runs the UI loop until the window is destroyed. Ctrl+C calls on_interrupt on the UI thread.
    virtual void run_loop(std::function<void()> on_interrupt) = 0;
};

inline constexpr std::string_view BACKGROUND_TOAST_TITLE = "Vyrel Arka Planda Aktif";
inline constexpr std::string_view BACKGROUND_TOAST_MESSAGE =
    "iPhone'dan dosya aktarımlarını almaya devam ediyor. Açmak için tepsiyi kullanın.";

class VyrelApplication {
  public:
    // Without a desktop (or when it cannot open) the desktop run falls back to the headless one.
    VyrelApplication(Config& config, WebApp& web_app, bool headless = false, bool no_tray = false,
                     DesktopUi* desktop = nullptr, Notifier* notifier = nullptr);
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
    // False when the server could not listen; the reason has been printed.
    bool start_server();
    void print_banner() const;
    void run_headless();
    void run_desktop();

    Config& config_;
    WebApp& web_app_;
    bool headless_;
    bool no_tray_;
    DesktopUi* desktop_;
    Notifier* notifier_;
    bool desktop_running_ = false;
    std::unique_ptr<http::HttpServer> web_server_;
    std::thread server_thread_;
    std::shared_future<void> server_finished_;
    std::atomic<bool> is_exiting_{false};
};

}  // namespace vyrel
