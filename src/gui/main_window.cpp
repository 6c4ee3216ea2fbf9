#include "gui/main_window.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <exception>
#include <string>
#include <system_error>

#include "base/config.hpp"
#include "base/log.hpp"
#include "core/network.hpp"
#include "core/notifier.hpp"
#include "gui/widget_factory.hpp"
#include "platform/desktop.hpp"

namespace vyrel::gui {

MainWindow::MainWindow(QWidget& root, const Config& config, ReceivedFiles& files, CloudflareTunnel& tunnel,
                       Notifier& notifier, Sharing sharing, std::function<void()> on_close)
    : root_(root),
      config_(config),
      files_(files),
      tunnel_(tunnel),
      notifier_(notifier),
      sharing_(sharing),
      on_close_callback_(std::move(on_close)),
      l_(&language(current_lang_)),
      mailbox_(this) {
    // The callbacks hold the poster, not the window: they may still be called after it has gone
    // (the tunnel's cannot be removed), and the closed mailbox then drops what they post. The
    // posted tasks run only once the UI loop turns, after construction.
    const auto post = mailbox_.poster();
    // The task reads the phase when it runs, so a late task never shows an older one.
    tunnel_.on_phase_changed(
        [post, this](TunnelPhase) { post([this] { show_tunnel_phase_(tunnel_.phase()); }); });
    tunnel_phase_ = tunnel_.phase();
    // A new address (another network, a new lease) shows in the QR code and under it at once.
    on_local_ips_changed([post, this] {
        post([this] {
            update_qr();
            apply_language();
        });
    });

    setup_window();
    create_widgets();
    load_initial_files();
    load_received_texts();
    update_qr();
    apply_theme();
    apply_language();
    connect_actions();
    root_.show();
}

MainWindow::~MainWindow() {
    mailbox_.close();
    files_.remove_listener(listener_id_);
    root_.removeEventFilter(this);
    history_.list->viewport()->removeEventFilter(this);
    history_.list->header()->viewport()->removeEventFilter(this);
}

void MainWindow::setup_window() {
    if (root_.objectName().isEmpty()) root_.setObjectName(QStringLiteral("root"));
    root_.setAttribute(Qt::WA_StyledBackground, true);
    root_.setWindowTitle(tr_("title"));
    root_.resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    root_.setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
    root_.setAcceptDrops(true);  // files dropped anywhere on the window are offered to the phones
}

void MainWindow::create_widgets() {
    auto* root_layout = layout_of<QVBoxLayout>(&root_);
    header_ = HeaderBar::build(&root_);
    root_layout->addWidget(header_.frame);
    // Which page the right column shows: the first of the header's actions.
    sharing_page_button_ = make_button(header_.actions, "sharing_page_button", FONT_SANS);
    static_cast<QHBoxLayout*>(header_.actions->layout())
        ->insertWidget(0, sharing_page_button_, 0, Qt::AlignVCenter);

    auto* content_slot = new QVBoxLayout;
    content_slot->setContentsMargins(20, 16, 20, 16);
    root_layout->addLayout(content_slot, 1);
    content_container_ = make_frame(&root_, "content_container");
    content_slot->addWidget(content_container_);
    auto* content_layout = layout_of<QHBoxLayout>(content_container_);
    phone_ = PhoneCard::build(content_container_);
    content_layout->addWidget(phone_.card);
    content_layout->addSpacing(14);
    // The right column holds the transfer history and, one click away, what goes both ways.
    right_pages_ = make<QStackedWidget>(content_container_, "right_pages");
    content_layout->addWidget(right_pages_, 1);
    history_ = HistoryCard::build(right_pages_);
    right_pages_->addWidget(history_.card);
    sharing_card_ = new SharingCard(right_pages_, sharing_);
    right_pages_->addWidget(sharing_card_->card);

    styler_.add({&root_, "bg_page"});
    styler_.add({content_container_, "bg_page"});
    header_.add_looks(styler_);
    phone_.add_looks(styler_);
    history_.add_looks(styler_);
    styler_.add({right_pages_, "bg_page"});
    styler_.add({sharing_page_button_, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
                 "btn_secondary_fg", QStringLiteral("4px 10px")});
    sharing_card_->add_looks(styler_);
}

void MainWindow::connect_actions() {
    connect(header_.lang_button, &QPushButton::clicked, this, &MainWindow::toggle_lang);
    connect(header_.theme_button, &QPushButton::clicked, this, &MainWindow::toggle_theme);
    connect(phone_.folder_button, &QPushButton::clicked, this, &MainWindow::open_save_folder_);
    connect(phone_.web_button, &QPushButton::clicked, this, [this] {
        std::error_code ec;
        std::string detail;
        platform::open_url(localhost_url(config_.port()), ec, detail);  // no browser: nothing to show
    });
    connect(phone_.tunnel_button, &QPushButton::clicked, this, &MainWindow::toggle_tunnel);
    connect(sharing_page_button_, &QPushButton::clicked, this, [this] {
        if (right_pages_->currentWidget() == history_.card) {
            show_sharing_page();
        } else {
            show_history_page();
        }
    });
    // A double click anywhere on the list opens the save folder; so does closing, as the owner says.
    history_.list->viewport()->installEventFilter(this);
    history_.list->header()->viewport()->installEventFilter(this);
    root_.installEventFilter(this);
}

QString MainWindow::tr_(std::string_view key) const { return text_for(*l_, key); }

void MainWindow::apply_theme() {
    styler_.apply(theme(current_theme_));
    header_.show_theme_choice(*l_, current_theme_);
}

void MainWindow::apply_language() {
    l_ = &language(current_lang_);
    root_.setWindowTitle(tr_("title"));
    header_.show_texts(*l_, current_theme_);
    phone_.show_texts(
        *l_, QString::fromStdString(get_primary_ip()) + QLatin1Char(':') + QString::number(config_.port()));
    phone_.show_tunnel_choice(tunnel_.phase(), *l_);
    history_.show_texts(*l_);
    show_page_choice_();
    sharing_card_->show_texts(*l_);
}

void MainWindow::toggle_theme() {
    current_theme_ = current_theme_ == "light" ? "dark" : "light";
    apply_theme();
}

void MainWindow::toggle_lang() {
    current_lang_ = current_lang_ == "tr" ? "en" : "tr";
    apply_language();
}

void MainWindow::update_qr() {
    const std::string target = phone_url(tunnel_.public_url(), local_url(config_.port()));
    try {
        qr_photo_ = qr_pixmap(target);
        qr_target_ = target;
        phone_.qr_label->setPixmap(qr_photo_);
    } catch (const std::exception& e) {
        // Only an absurdly long address gets here; the previous image stays.
        log_line("Vyrel", std::string("Cannot draw the QR code: ") + e.what());
    }
}

void MainWindow::load_initial_files() {
    // The scan and the listener in one step: a file saved while the window is being built is in
    // the list or comes live, never both and never neither.
    const auto post = mailbox_.poster();
    ReceivedFiles::ListedFiles listed = files_.list_and_listen(
        [post, this](const FileInfo& info) { post([this, info] { add_live_row(info); }); });
    listener_id_ = listed.listener;
    for (auto it = listed.files.rbegin(); it != listed.files.rend(); ++it) history_.insert_row(*it, *l_);
    history_.show_count(*l_);
}

void MainWindow::load_received_texts() {
    // Listed first, then heard: a text that arrives in between may show twice, never not at all.
    const auto post = mailbox_.poster();
    sharing_.texts.add_listener([post, this](const TextMessage& message, TextStore::Direction direction) {
        if (direction == TextStore::Direction::received)
            post([this, message] { sharing_card_->add_received(message); });
    });
    sharing_card_->list_received(sharing_.texts.received());
}

void MainWindow::show_history_page() {
    right_pages_->setCurrentWidget(history_.card);
    show_page_choice_();
}

void MainWindow::show_sharing_page() {
    right_pages_->setCurrentWidget(sharing_card_->card);
    show_page_choice_();
}

void MainWindow::show_page_choice_() {
    // The button names the page a press shows.
    const bool on_history = right_pages_->currentWidget() == history_.card;
    sharing_page_button_->setText(tr_(on_history ? "page_sharing" : "page_history"));
}

void MainWindow::pick_files_to_send() {
    show_sharing_page();
    sharing_card_->pick_files();
}

QStringList MainWindow::dropped_files(const QEvent* event) {
    const QMimeData* data = static_cast<const QDropEvent*>(event)->mimeData();
    QStringList files;
    if (data == nullptr || !data->hasUrls()) return files;
    for (const QUrl& url : data->urls()) {
        if (url.isLocalFile()) files << url.toLocalFile();
    }
    return files;
}

void MainWindow::show_notices(const WindowNotices& notices) {
    phone_.show_firewall_hint(notices.firewall_blocks_phones);
}

void MainWindow::add_live_row(const FileInfo& info) {
    history_.insert_row(info, *l_);
    history_.show_count(*l_);
}

void MainWindow::toggle_tunnel() {
    if (tunnel_.is_running()) {
        tunnel_.stop_tunnel();
    } else {
        tunnel_.start_tunnel(config_.port());
    }
    show_tunnel_phase_(tunnel_.phase());
}

void MainWindow::show_tunnel_phase_(TunnelPhase phase) {
    const bool address_changed = (phase == TunnelPhase::active) != (tunnel_phase_ == TunnelPhase::active);
    tunnel_phase_ = phase;
    if (address_changed) update_qr();
    phone_.show_tunnel(phase, *l_);
}

void MainWindow::open_save_folder_() { notifier_.open_folder(); }

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == &root_ && event->type() == QEvent::Close) {
        if (on_close_callback_) {
            event->ignore();
            on_close_callback_();
            return true;
        }
        QCoreApplication::quit();
        return false;
    }
    if (watched == &root_ && (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove)) {
        if (!dropped_files(event).isEmpty()) static_cast<QDropEvent*>(event)->acceptProposedAction();
        return true;
    }
    if (watched == &root_ && event->type() == QEvent::Drop) {
        const QStringList files = dropped_files(event);
        if (files.isEmpty()) return true;
        static_cast<QDropEvent*>(event)->acceptProposedAction();
        show_sharing_page();
        sharing_card_->offer_paths(files);
        return true;
    }
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton &&
        (watched == history_.list->viewport() || watched == history_.list->header()->viewport())) {
        open_save_folder_();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vyrel::gui
