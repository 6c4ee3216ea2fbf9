#pragma once
// The Qt side of the desktop run: the application object, the root window with its MainWindow,
// the tray icon, and Ctrl+C turned into a task of the UI loop.
#include <atomic>
#include <memory>

#include "app/desktop_ui.hpp"

class QApplication;
class QWidget;

namespace vyrel {
class CloudflareTunnel;
class Config;
class Notifier;
class ReceivedFiles;
}  // namespace vyrel

namespace vyrel::gui {

class MainWindow;
class SystemTrayApp;

class QtDesktop final : public DesktopUi {
  public:
    // argc and argv must outlive this object (Qt keeps references to them).
    QtDesktop(int& argc, char** argv, const Config& config, ReceivedFiles& files, CloudflareTunnel& tunnel,
              Notifier& notifier);
    ~QtDesktop() override;

    bool open() override;
    void start_tray(std::function<void()> on_show_window, std::function<void()> on_exit) override;
    bool tray_available() const override;
    void stop_tray() override;
    void create_window(const WindowNotices& notices, std::function<void()> on_close) override;
    bool has_window() const override;
    void post_restore_window() override;
    void hide_window() override;
    void minimise_window() override;
    void destroy_window() override;
    void run_loop(std::function<void()> on_interrupt) override;
    void show_start_failure(const StartFailure& failure) override;

  private:
    int& argc_;
    char** argv_;
    const Config& config_;
    ReceivedFiles& files_;
    CloudflareTunnel& tunnel_;
    Notifier& notifier_;
    std::unique_ptr<QApplication> app_;
    std::unique_ptr<SystemTrayApp> tray_app_;
    std::unique_ptr<QWidget> root_;
    std::unique_ptr<MainWindow> main_window_;
    std::atomic<bool> has_window_{false};
};

}  // namespace vyrel::gui
