#include "gui/system_tray_app.hpp"

#include <QAction>
#include <QColor>
#include <QIcon>
#include <QMenu>
#include <QMetaObject>
#include <QPainter>
#include <QPen>
#include <QSystemTrayIcon>
#include <string>
#include <system_error>

#include "base/config.hpp"
#include "core/network.hpp"
#include "core/notifier.hpp"
#include "gui/theme.hpp"
#include "platform/desktop.hpp"
#include "text/utf8_path.hpp"

namespace vyrel::gui {
namespace {

struct Ellipse {
    int x0, y0, x1, y1;
    const char* fill;     // nullptr: none
    const char* outline;  // nullptr: none
    int line_width;
};

constexpr Ellipse TRAY_ELLIPSES[] = {
    {2, 2, 62, 62, "#09090b", nullptr, 0},
    {12, 12, 52, 52, nullptr, "#3f3f46", 2},
    {22, 22, 42, 42, nullptr, "#71717a", 2},
    {28, 28, 36, 36, "#10b981", nullptr, 0},
};

}  // namespace

QImage create_tray_icon_image() {
    QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    for (const auto& e : TRAY_ELLIPSES) {
        QRectF box(e.x0, e.y0, e.x1 - e.x0, e.y1 - e.y0);
        if (e.fill != nullptr) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(QColor(e.fill));
            painter.drawEllipse(box);
        }
        if (e.outline != nullptr) {
            // A pen straddles its path; inset by half its width so the line stays inside the box.
            const double half = e.line_width / 2.0;
            painter.setPen(QPen(QColor(e.outline), e.line_width));
            painter.setBrush(Qt::NoBrush);
            painter.drawEllipse(box.adjusted(half, half, -half, -half));
        }
    }
    return image;
}

SystemTrayApp::SystemTrayApp(const Config& config, Notifier& notifier, std::function<void()> on_show_window,
                             std::function<void()> on_exit, std::function<void()> on_send_files)
    : config_(config),
      notifier_(notifier),
      on_show_window_(std::move(on_show_window)),
      on_exit_(std::move(on_exit)),
      on_send_files_(std::move(on_send_files)) {}

SystemTrayApp::~SystemTrayApp() { stop(); }

bool SystemTrayApp::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

void SystemTrayApp::start() {
    if (icon_) return;
    const QIcon image{QPixmap::fromImage(create_tray_icon_image())};

    menu_ = std::make_unique<QMenu>();
    QAction* show = menu_->addAction(qt_text(TRAY_SHOW), this, &SystemTrayApp::action_show_);
    if (on_send_files_) menu_->addAction(qt_text(TRAY_SEND_FILES), this, [this] { on_send_files_(); });
    menu_->addAction(qt_text(TRAY_OPEN_FOLDER), this, &SystemTrayApp::action_open_folder_);
    menu_->addAction(qt_text(TRAY_OPEN_WEB), this, &SystemTrayApp::action_open_web_);
    menu_->addSeparator();
    menu_->addAction(qt_text(TRAY_EXIT), this, &SystemTrayApp::action_exit_);
    menu_->setDefaultAction(show);

    icon_ = std::make_unique<QSystemTrayIcon>();
    icon_->setObjectName(qt_text(TRAY_NAME));
    icon_->setIcon(image);
    icon_->setToolTip(qt_text(TRAY_TOOLTIP));
    icon_->setContextMenu(menu_.get());
    // A click or double click on the icon runs the default item; the context gesture opens the menu.
    connect(icon_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) action_show_();
    });
    icon_->show();
    if (platform::toasts_need_their_own_icon() && available()) {
        connect(icon_.get(), &QSystemTrayIcon::messageClicked, this, [this] {
            if (!balloon_folder_.empty()) notifier_.open_folder(utf8_from_path(balloon_folder_));
        });
        notifier_.set_toast_presenter([this](const platform::Toast& toast) {
            // The balloon has no buttons: the button's label is its last line, and a click on it opens
            // the folder (a toast without a button opens nothing).
            QString text = qt_text(toast.body);
            if (!toast.action_label.empty()) text += QStringLiteral("\n") + qt_text(toast.action_label);
            QMetaObject::invokeMethod(
                this,
                [this, title = qt_text(toast.title), text, folder = toast.action_target] {
                    show_balloon_(title, text, folder);
                },
                Qt::QueuedConnection);
        });
    }
}

void SystemTrayApp::show_balloon_(const QString& title, const QString& text, std::filesystem::path folder) {
    if (!icon_) return;
    balloon_folder_ = std::move(folder);
    icon_->showMessage(title, text, QSystemTrayIcon::Information);
}

void SystemTrayApp::stop() {
    // Toasts go back to the platform's notifier before the icon goes.
    if (platform::toasts_need_their_own_icon()) notifier_.set_toast_presenter({});
    if (icon_) icon_->hide();
}

void SystemTrayApp::action_show_() {
    if (on_show_window_) on_show_window_();
}

void SystemTrayApp::action_open_folder_() { notifier_.open_folder(); }

void SystemTrayApp::action_open_web_() {
    std::error_code ec;
    std::string detail;
    platform::open_url(localhost_url(config_.port()), ec, detail);  // no browser: nothing to show
}

void SystemTrayApp::action_exit_() {
    stop();
    if (on_exit_) on_exit_();
}

}  // namespace vyrel::gui
