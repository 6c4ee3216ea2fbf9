#pragma once
// The desktop window: the QR code and address a phone needs, the transfer history with live rows,
// and the buttons for the save folder, the web page and the public tunnel, in two looks and two
// languages. It holds the root widget it is given rather than being one, and every widget is built
// once here and only reconfigured afterwards. All of it runs on the UI thread; other threads reach
// it only through posted tasks.
#include <QObject>
#include <QPixmap>
#include <QString>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/receiver.hpp"
#include "gui/theme.hpp"
#include "gui/ui_post.hpp"

class QFrame;
class QLabel;
class QPushButton;
class QScrollBar;
class QStyle;
class QTimer;
class QTreeWidget;
class QWidget;

namespace vyrel {
class CloudflareTunnel;
class Config;
class Notifier;
}  // namespace vyrel

namespace vyrel::gui {

inline constexpr int WINDOW_WIDTH = 920;
inline constexpr int WINDOW_HEIGHT = 600;
inline constexpr int WINDOW_MIN_WIDTH = 840;
inline constexpr int WINDOW_MIN_HEIGHT = 540;
inline constexpr int LEFT_CARD_WIDTH = 320;
inline constexpr int QR_SIZE = 150;
inline constexpr int ROW_HEIGHT = 28;

// The property that tells the background sync to leave a widget and everything inside it alone.
inline constexpr const char* KEEP_CUSTOM_BG = "_keep_custom_bg";

class MainWindow : public QObject {
    Q_OBJECT
  public:
    // Builds and shows the window inside `root`. With an on_close callback the window's close request
    // only calls it; without one, a close request ends the UI loop.
    MainWindow(QWidget& root, const Config& config, FileReceiver& receiver, CloudflareTunnel& tunnel,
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
    // The UI-thread half of a received file: the row on top and the count. A record whose file the
    // start-up scan already listed is not added twice.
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
    // How apply_theme paints one widget: palette keys (or a literal "#rrggbb") for each colour.
    struct Look {
        QWidget* widget;
        const char* bg;
        const char* fg = nullptr;
        const char* outline = nullptr;
        const char* active_bg = nullptr;
        const char* active_fg = nullptr;
        QString padding = {};  // CSS order: above, right, below, left
    };

    void setup_window();
    void create_widgets();
    void setup_events();
    void load_initial_files();
    void insert_file_to_tree_(const FileInfo& info);
    void on_file_received_event_(const FileInfo& info);  // any thread
    void on_tunnel_url_ready_(const std::string& url);   // any thread
    void show_tunnel_ready_();
    void check_tunnel_start_();
    void set_tunnel_loading_(bool loading);
    void sync_backgrounds_(QWidget* container, const QString& colour);
    void write_count_badge_();
    void open_save_folder_();
    QString colour_(const char* key) const;
    QString tr_(std::string_view key) const;
    QString style_sheet_(const Look& look, const QString& background) const;

    QWidget& root_;
    const Config& config_;
    FileReceiver& receiver_;
    CloudflareTunnel& tunnel_;
    Notifier& notifier_;
    std::function<void()> on_close_callback_;

    std::string current_theme_ = "light";
    std::string current_lang_ = "tr";
    const Palette* t_;
    const TextTable* l_;
    QPixmap qr_photo_;
    std::string qr_target_;
    bool tunnel_loading_ = false;
    // Paths listed by the start-up scan: a save that finished during the scan is both listed and
    // reported live, and must show once.
    std::unordered_set<std::string> scanned_paths_;

    UiMailbox mailbox_;
    FileReceiver::ListenerId listener_id_ = 0;
    QStyle* flat_style_ = nullptr;
    QTimer* tunnel_watch_ = nullptr;
    std::vector<Look> looks_;

    QFrame* header_frame_ = nullptr;
    QFrame* brand_container_ = nullptr;
    QLabel* brand_icon_ = nullptr;
    QLabel* brand_title_ = nullptr;
    QLabel* brand_badge_ = nullptr;
    QLabel* brand_desc_ = nullptr;
    QFrame* header_actions_ = nullptr;
    QLabel* status_pill_ = nullptr;
    QPushButton* lang_btn_ = nullptr;
    QPushButton* theme_btn_ = nullptr;
    QFrame* content_container_ = nullptr;
    QFrame* left_card_ = nullptr;
    QLabel* left_title_ = nullptr;
    QLabel* left_desc_ = nullptr;
    QFrame* qr_box_ = nullptr;
    QLabel* qr_label_ = nullptr;
    QLabel* ip_pill_ = nullptr;
    QFrame* left_btn_frame_ = nullptr;
    QPushButton* btn_open_folder_ = nullptr;
    QPushButton* btn_open_web_ = nullptr;
    QPushButton* tunnel_btn_ = nullptr;
    QFrame* right_card_ = nullptr;
    QFrame* right_header_ = nullptr;
    QFrame* right_header_left_ = nullptr;
    QLabel* right_title_ = nullptr;
    QLabel* right_desc_ = nullptr;
    QLabel* count_badge_ = nullptr;
    QFrame* tree_frame_ = nullptr;
    QTreeWidget* tree_ = nullptr;
    QScrollBar* tree_scroll_ = nullptr;
    QLabel* hint_label_ = nullptr;
};

}  // namespace vyrel::gui
