#pragma once
// The tray icon and its menu: show the window, open the save folder, open the web page, quit.
// Everything here lives on the UI thread: start() builds and shows the icon and returns, the UI
// loop serves its clicks, stop() takes it away. Where the platform's toasts would bring an icon of
// their own (Windows' balloons), the notifier's toasts are this icon's balloons instead, and a click
// on one opens its folder.
#include <QImage>
#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>

class QAction;
class QMenu;
class QSystemTrayIcon;

namespace vyrel {
class Config;
class Notifier;
}  // namespace vyrel

namespace vyrel::gui {

inline constexpr std::string_view TRAY_NAME = "Vyrel";
inline constexpr std::string_view TRAY_TOOLTIP = "Vyrel - iPhone Dosya Aktarımı";
inline constexpr std::string_view TRAY_SHOW = "Vyrel'u Aç";
inline constexpr std::string_view TRAY_OPEN_FOLDER = "İndirilenler Klasörünü Aç";
inline constexpr std::string_view TRAY_OPEN_WEB = "Web Panelini Aç";
inline constexpr std::string_view TRAY_EXIT = "Çıkış";

// 64 x 64, premultiplied ARGB: a near-black disc, two grey rings and a green dot, drawn with
// smoothed edges; the corners stay fully transparent.
QImage create_tray_icon_image();

class SystemTrayApp : public QObject {
    Q_OBJECT
  public:
    SystemTrayApp(const Config& config, Notifier& notifier, std::function<void()> on_show_window = {},
                  std::function<void()> on_exit = {});
    ~SystemTrayApp() override;

    // Builds the image, the menu and the icon and shows it. Once only.
    void start();
    // Hides the icon. Harmless before start() and when already stopped.
    void stop();

    // Whether the desktop has somewhere to show tray icons right now.
    static bool available();

    QSystemTrayIcon* icon() const { return icon_.get(); }
    QMenu* menu() const { return menu_.get(); }

  private:
    void action_show_();
    void action_open_folder_();
    void action_open_web_();
    void action_exit_();
    void show_balloon_(const QString& title, const QString& text, std::filesystem::path folder);

    const Config& config_;
    Notifier& notifier_;
    std::function<void()> on_show_window_;
    std::function<void()> on_exit_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> icon_;
    std::filesystem::path balloon_folder_;  // what a click on the last balloon opens
};

}  // namespace vyrel::gui
