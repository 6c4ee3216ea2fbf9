#pragma once
// What the running program asks of the desktop side. The GUI build implements it; this header keeps
// the application free of the widget toolkit and the widgets free of the server.
#include <functional>
#include <string>

namespace vyrel {

// What the window tells besides its usual contents.
struct WindowNotices {
    // The system's firewall turns phones away on the current network.
    bool firewall_blocks_phones = false;
};

// Why a desktop start ends before it serves.
struct StartFailure {
    enum class Reason {
        port_taken,              // another program listens on `port`
        cannot_listen,           // `port` cannot be listened on for another reason, `reason`
        headless_instance_runs,  // the program runs from this folder without a window, on `port`,
                                 // saving to `save_dir`
    };
    Reason reason = Reason::port_taken;
    int port = 0;
    std::string reason_text;
    std::string save_dir;
};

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
    virtual void create_window(const WindowNotices& notices, std::function<void()> on_close) = 0;
    virtual bool has_window() const = 0;  // any thread
    // Shows, raises and focuses the window, as a zero-delay task of the UI loop. Any thread.
    virtual void post_restore_window() = 0;
    virtual void hide_window() = 0;
    virtual void minimise_window() = 0;
    // Destroys the window as the UI loop's next task, which also ends the loop.
    virtual void destroy_window() = 0;
    // Runs the UI loop until the window is destroyed. Ctrl+C calls on_interrupt on the UI thread.
    virtual void run_loop(std::function<void()> on_interrupt) = 0;
    // After open(), instead of a window: tells the failure in a message box in the language the
    // window would open in, and returns once the box is closed.
    virtual void show_start_failure(const StartFailure& failure) = 0;
};

}  // namespace vyrel
