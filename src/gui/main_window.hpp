#pragma once
// The desktop window: the header bar, the phone card (QR code, address, buttons) and the transfer
// history, in two looks and two languages. It holds the root widget it is given rather than being
// one; each card is built once by its own builder and only reconfigured afterwards, and the
// styler paints them. All of it runs on the UI thread; other threads reach it only through its
// mailbox.
#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>
#include <string_view>

#include "app/desktop_ui.hpp"
#include "core/received_files.hpp"
#include "core/tunnel.hpp"
#include "gui/header_bar.hpp"
#include "gui/history_card.hpp"
#include "gui/phone_card.hpp"
#include "gui/theme.hpp"
#include "gui/ui_mailbox.hpp"
#include "gui/window_styler.hpp"

class QFrame;
class QWidget;

namespace vyrel {
class Config;
class Notifier;
}  // namespace vyrel

namespace vyrel::gui {

inline constexpr int WINDOW_WIDTH = 920;
inline constexpr int WINDOW_HEIGHT = 600;
inline constexpr int WINDOW_MIN_WIDTH = 840;
inline constexpr int WINDOW_MIN_HEIGHT = 540;

class MainWindow : public QObject {
    Q_OBJECT
  public:
    // Builds and shows the window inside `root`. With an on_close callback the window's close request
    // only calls it; without one, a close request ends the UI loop.
    MainWindow(QWidget& root, const Config& config, ReceivedFiles& files, CloudflareTunnel& tunnel,
               Notifier& notifier, std::function<void()> on_close = {});
    ~MainWindow() override;
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    void apply_theme();
    void apply_language();
    void toggle_theme();
    void toggle_lang();
    void update_qr();
    void toggle_tunnel();
    // The phone card's line about a firewall that turns phones away, shown or hidden.
    void show_notices(const WindowNotices& notices);
    // The UI-thread half of a received file: the row on top and the count.
    void add_live_row(const FileInfo& info);

    std::string_view current_theme() const { return current_theme_; }
    std::string_view current_lang() const { return current_lang_; }
    QWidget& root() const { return root_; }
    const QPixmap& qr_photo() const { return qr_photo_; }
    // The text the QR image was last made from.
    const std::string& qr_target() const { return qr_target_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void setup_window();
    void create_widgets();
    void connect_actions();
    void load_initial_files();
    // The button, and the QR code when the public address came or went, for the tunnel as it is now.
    void show_tunnel_phase_(TunnelPhase phase);
    void open_save_folder_();
    QString tr_(std::string_view key) const;

    QWidget& root_;
    const Config& config_;
    ReceivedFiles& files_;
    CloudflareTunnel& tunnel_;
    Notifier& notifier_;
    std::function<void()> on_close_callback_;

    std::string current_theme_ = "light";
    std::string current_lang_{STARTING_LANGUAGE};
    const TextTable* l_;
    QPixmap qr_photo_;
    std::string qr_target_;
    // What the tunnel button shows.
    TunnelPhase tunnel_phase_ = TunnelPhase::off;

    UiMailbox mailbox_;
    ReceivedFiles::ListenerId listener_id_ = 0;
    WindowStyler styler_;
    QFrame* content_container_ = nullptr;
    HeaderBar header_;
    PhoneCard phone_;
    HistoryCard history_;
};

}  // namespace vyrel::gui
