#include "gui/qt_desktop.hpp"

#include <QApplication>
#include <QMetaObject>
#include <QThread>
#include <QWidget>

#include "app/interrupt_watch.hpp"
#include "gui/main_window.hpp"
#include "gui/start_failure.hpp"
#include "gui/system_tray_app.hpp"
#include "platform/system.hpp"

namespace vyrel::gui {
namespace {

// Runs `work` now when on the UI thread, else as the UI loop's next task.
template <typename F>
void on_ui_thread(F work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    if (QThread::currentThread() == app->thread()) {
        work();
    } else {
        QMetaObject::invokeMethod(app, std::move(work), Qt::QueuedConnection);
    }
}

}  // namespace

QtDesktop::QtDesktop(int& argc, char** argv, const Config& config, ReceivedFiles& files,
                     CloudflareTunnel& tunnel, Notifier& notifier)
    : argc_(argc), argv_(argv), config_(config), files_(files), tunnel_(tunnel), notifier_(notifier) {}

QtDesktop::~QtDesktop() {
    has_window_ = false;
    main_window_.reset();
    root_.reset();
    tray_app_.reset();
    app_.reset();
}

bool QtDesktop::open() {
    if (app_) return true;
    // Without a display Qt would abort the process; an explicit platform (offscreen) is fine.
    const auto platform_name = platform::environment_variable("QT_QPA_PLATFORM");
    if (!platform::desktop_session_available() && !(platform_name && !platform_name->empty())) return false;
    // No display name: on X11 Qt would append it to every window title, and the title is the text
    // table's alone.
    QApplication::setApplicationName(QStringLiteral("Vyrel"));
    app_ = std::make_unique<QApplication>(argc_, argv_);
    // Hiding the window to the tray must not end the program; only the exit does.
    QApplication::setQuitOnLastWindowClosed(false);
    return true;
}

void QtDesktop::start_tray(std::function<void()> on_show_window, std::function<void()> on_exit) {
    tray_app_ =
        std::make_unique<SystemTrayApp>(config_, notifier_, std::move(on_show_window), std::move(on_exit));
    tray_app_->start();
}

bool QtDesktop::tray_available() const { return tray_app_ != nullptr && SystemTrayApp::available(); }

void QtDesktop::stop_tray() {
    on_ui_thread([this] {
        if (tray_app_) tray_app_->stop();
    });
}

void QtDesktop::create_window(const WindowNotices& notices, std::function<void()> on_close) {
    root_ = std::make_unique<QWidget>();
    main_window_ =
        std::make_unique<MainWindow>(*root_, config_, files_, tunnel_, notifier_, std::move(on_close));
    main_window_->show_notices(notices);
    has_window_ = true;
}

bool QtDesktop::has_window() const { return has_window_; }

void QtDesktop::post_restore_window() {
    QMetaObject::invokeMethod(
        app_.get(),
        [this] {
            if (!root_) return;
            root_->setWindowState(root_->windowState() & ~Qt::WindowMinimized);
            root_->show();
            root_->raise();
            root_->activateWindow();
            root_->setFocus(Qt::ActiveWindowFocusReason);
        },
        Qt::QueuedConnection);
}

void QtDesktop::hide_window() {
    if (root_) root_->hide();
}

void QtDesktop::minimise_window() {
    if (root_) root_->showMinimized();
}

void QtDesktop::destroy_window() {
    has_window_ = false;
    // Not right here: the request may come from inside the window's own close handling.
    QMetaObject::invokeMethod(
        app_.get(),
        [this] {
            main_window_.reset();
            root_.reset();
            QCoreApplication::quit();
        },
        Qt::QueuedConnection);
}

void QtDesktop::run_loop(std::function<void()> on_interrupt) {
    InterruptWatch interrupts(
        [this, on_interrupt] { QMetaObject::invokeMethod(app_.get(), on_interrupt, Qt::QueuedConnection); });
    QApplication::exec();
}

void QtDesktop::show_start_failure(const StartFailure& failure) { show_start_failure_box(failure); }

}  // namespace vyrel::gui
