#include "gui/main_window.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <exception>

#include "base/config.hpp"
#include "base/log.hpp"
#include "core/image.hpp"
#include "core/network.hpp"
#include "core/notifier.hpp"
#include "core/qr.hpp"
#include "core/tunnel.hpp"
#include "platform/desktop.hpp"

namespace vyrel::gui {
namespace {

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The plain flat style for the list and its scrollbar, instead of the platform's native look.
// One per process, owned by the application so it outlives every widget that uses it.
QStyle* flat_style() {
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Fusion"));
        if (style) style->setParent(QCoreApplication::instance());
    }
    return style.data();
}

template <typename W>
W* make(QWidget* parent, const char* name) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

QLabel* make_label(QWidget* parent, const char* name, const FontSpec& font, const QString& text = {}) {
    auto* label = make<QLabel>(parent, name);
    label->setFont(make_font(font));
    label->setText(text);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton* make_button(QWidget* parent, const char* name, const FontSpec& font) {
    auto* button = make<QPushButton>(parent, name);
    button->setFont(make_font(font));
    button->setFlat(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::TabFocus);
    return button;
}

QFrame* make_frame(QWidget* parent, const char* name) {
    auto* frame = make<QFrame>(parent, name);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

void keep_custom_bg(QWidget* widget) { widget->setProperty(KEEP_CUSTOM_BG, true); }

template <typename L>
L* layout_of(QWidget* widget, QMargins margins = {}) {
    auto* layout = new L(widget);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    return layout;
}

QString field_or_dash(const std::string& value) {
    return value.empty() ? QStringLiteral("-") : QString::fromStdString(value);
}

constexpr int NAME_COLUMN_WIDTH = 240;
constexpr int SIZE_COLUMN_WIDTH = 80;
constexpr int TIME_COLUMN_WIDTH = 80;
constexpr int SPEED_COLUMN_WIDTH = 90;
constexpr int TUNNEL_WATCH_MS = 250;

}  // namespace

MainWindow::MainWindow(QWidget& root, const Config& config, FileReceiver& receiver, CloudflareTunnel& tunnel,
                       Notifier& notifier, std::function<void()> on_close)
    : root_(root),
      config_(config),
      receiver_(receiver),
      tunnel_(tunnel),
      notifier_(notifier),
      on_close_callback_(std::move(on_close)),
      t_(&theme(current_theme_)),
      l_(&language(current_lang_)),
      mailbox_(this) {
    // Listen before the disk scan: a file saved while the window is being built is then either in
    // the scan or reported live (or both, which add_live_row folds into one row). The posted
    // tasks run only once the UI loop turns, after construction.
    listener_id_ = receiver_.add_listener([this](const FileInfo& info) { on_file_received_event_(info); });
    tunnel_.on_url_ready([this](const std::string& url) { on_tunnel_url_ready_(url); });

    setup_window();
    create_widgets();
    apply_theme();
    apply_language();
    setup_events();
    root_.show();
}

MainWindow::~MainWindow() {
    // The listener stays registered with a receiver that outlives us; make it post nowhere.
    mailbox_.close();
    receiver_.remove_listener(listener_id_);
    root_.removeEventFilter(this);
    if (tree_ != nullptr) tree_->viewport()->removeEventFilter(this);
    if (tree_ != nullptr) tree_->header()->viewport()->removeEventFilter(this);
}

void MainWindow::setup_window() {
    if (root_.objectName().isEmpty()) root_.setObjectName(QStringLiteral("root"));
    root_.setAttribute(Qt::WA_StyledBackground, true);
    root_.setWindowTitle(tr_("title"));
    root_.resize(WINDOW_WIDTH, WINDOW_HEIGHT);
    root_.setMinimumSize(WINDOW_MIN_WIDTH, WINDOW_MIN_HEIGHT);
}

void MainWindow::create_widgets() {
    auto* root_layout = layout_of<QVBoxLayout>(&root_);

    // ---- header bar ----
    header_frame_ = make_frame(&root_, "header_frame");
    root_layout->addWidget(header_frame_);
    auto* header_layout = layout_of<QHBoxLayout>(header_frame_, {20, 12, 20, 12});

    brand_container_ = make_frame(header_frame_, "brand_container");
    header_layout->addWidget(brand_container_, 0, Qt::AlignVCenter);
    header_layout->addStretch(1);
    auto* brand_layout = layout_of<QHBoxLayout>(brand_container_);
    brand_icon_ = make_label(brand_container_, "brand_icon", FONT_BRAND_ICON, qt_text(BRAND_ICON_TEXT));
    brand_title_ = make_label(brand_container_, "brand_title", FONT_LOGO, qt_text(BRAND_TITLE_TEXT));
    brand_badge_ = make_label(brand_container_, "brand_badge", FONT_MONO_BOLD, qt_text(BRAND_BADGE_TEXT));
    keep_custom_bg(brand_badge_);
    brand_desc_ = make_label(brand_container_, "brand_desc", FONT_SANS_SMALL);
    brand_desc_->setMinimumWidth(1);  // clipped rather than widening the window
    brand_layout->addWidget(brand_icon_, 0, Qt::AlignVCenter);
    brand_layout->addSpacing(6);
    brand_layout->addWidget(brand_title_, 0, Qt::AlignVCenter);
    brand_layout->addSpacing(8);
    brand_layout->addWidget(brand_badge_, 0, Qt::AlignVCenter);
    brand_layout->addSpacing(10);
    brand_layout->addWidget(brand_desc_, 0, Qt::AlignVCenter);

    header_actions_ = make_frame(header_frame_, "header_actions");
    header_layout->addWidget(header_actions_, 0, Qt::AlignVCenter);
    auto* actions_layout = layout_of<QHBoxLayout>(header_actions_, {5, 0, 5, 0});
    actions_layout->setSpacing(10);
    status_pill_ = make_label(header_actions_, "status_pill", FONT_SANS_BOLD);
    keep_custom_bg(status_pill_);
    lang_btn_ = make_button(header_actions_, "lang_btn", FONT_SANS_BOLD);
    keep_custom_bg(lang_btn_);
    theme_btn_ = make_button(header_actions_, "theme_btn", FONT_SANS);
    keep_custom_bg(theme_btn_);
    for (QWidget* w : {static_cast<QWidget*>(status_pill_), static_cast<QWidget*>(lang_btn_),
                       static_cast<QWidget*>(theme_btn_)})
        actions_layout->addWidget(w, 0, Qt::AlignVCenter);

    // ---- content area ----
    auto* content_slot = new QVBoxLayout;
    content_slot->setContentsMargins(20, 16, 20, 16);
    root_layout->addLayout(content_slot, 1);
    content_container_ = make_frame(&root_, "content_container");
    content_slot->addWidget(content_container_);
    auto* content_layout = layout_of<QHBoxLayout>(content_container_);

    // ---- left card: how a phone reaches us ----
    left_card_ = make_frame(content_container_, "left_card");
    left_card_->setFixedWidth(LEFT_CARD_WIDTH);
    left_card_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    content_layout->addWidget(left_card_);
    content_layout->addSpacing(14);
    auto* left_layout = layout_of<QVBoxLayout>(left_card_, {18, 18, 18, 18});

    left_title_ = make_label(left_card_, "left_title", FONT_TITLE);
    left_desc_ = make_label(left_card_, "left_desc", FONT_SANS_SMALL);
    left_desc_->setMinimumWidth(1);
    left_layout->addWidget(left_title_, 0, Qt::AlignLeft);
    left_layout->addSpacing(2);
    left_layout->addWidget(left_desc_, 0, Qt::AlignLeft);
    left_layout->addSpacing(10 + 4);

    qr_box_ = make_frame(left_card_, "qr_box");
    keep_custom_bg(qr_box_);
    qr_box_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* qr_layout = layout_of<QVBoxLayout>(qr_box_, {8, 8, 8, 8});
    qr_label_ = make<QLabel>(qr_box_, "qr_label");
    keep_custom_bg(qr_label_);
    qr_label_->setFixedSize(QR_SIZE, QR_SIZE);
    qr_layout->addWidget(qr_label_);
    left_layout->addWidget(qr_box_, 0, Qt::AlignHCenter);
    update_qr();
    left_layout->addSpacing(4 + 10);

    ip_pill_ = make_label(left_card_, "ip_pill", FONT_MONO);
    keep_custom_bg(ip_pill_);
    ip_pill_->setMinimumWidth(1);
    left_layout->addWidget(ip_pill_);
    left_layout->addSpacing(14);
    left_layout->addStretch(1);

    left_btn_frame_ = make_frame(left_card_, "left_btn_frame");
    left_layout->addWidget(left_btn_frame_);
    auto* buttons_layout = layout_of<QVBoxLayout>(left_btn_frame_, {0, 3, 0, 3});
    buttons_layout->setSpacing(6);
    btn_open_folder_ = make_button(left_btn_frame_, "btn_open_folder", FONT_SANS_BOLD);
    btn_open_web_ = make_button(left_btn_frame_, "btn_open_web", FONT_SANS);
    tunnel_btn_ = make_button(left_btn_frame_, "tunnel_btn", FONT_SANS);
    for (QPushButton* b : {btn_open_folder_, btn_open_web_, tunnel_btn_}) {
        keep_custom_bg(b);
        buttons_layout->addWidget(b);
    }
    tunnel_btn_->setText(tr_("btn_tunnel_start"));

    // ---- right card: the transfer history ----
    right_card_ = make_frame(content_container_, "right_card");
    content_layout->addWidget(right_card_, 1);
    auto* right_layout = layout_of<QVBoxLayout>(right_card_, {18, 18, 18, 18});

    right_header_ = make_frame(right_card_, "right_header");
    right_layout->addWidget(right_header_);
    right_layout->addSpacing(10 + 4);
    auto* right_header_layout = layout_of<QHBoxLayout>(right_header_);
    right_header_left_ = make_frame(right_header_, "right_header_left");
    right_header_left_->setMinimumWidth(1);
    right_header_layout->addWidget(right_header_left_, 1, Qt::AlignVCenter);
    auto* right_header_left_layout = layout_of<QVBoxLayout>(right_header_left_);
    right_title_ = make_label(right_header_left_, "right_title", FONT_TITLE);
    right_desc_ = make_label(right_header_left_, "right_desc", FONT_SANS_SMALL);
    right_desc_->setMinimumWidth(1);
    right_header_left_layout->addWidget(right_title_, 0, Qt::AlignLeft);
    right_header_left_layout->addSpacing(1);
    right_header_left_layout->addWidget(right_desc_, 0, Qt::AlignLeft);
    count_badge_ = make_label(right_header_, "count_badge", FONT_SANS_BOLD);
    keep_custom_bg(count_badge_);
    right_header_layout->addWidget(count_badge_, 0, Qt::AlignVCenter);

    tree_frame_ = make_frame(right_card_, "tree_frame");
    right_layout->addWidget(tree_frame_, 1);
    right_layout->addSpacing(10);
    auto* tree_layout = layout_of<QHBoxLayout>(tree_frame_);

    tree_ = make<QTreeWidget>(tree_frame_, "tree");
    tree_->setColumnCount(4);
    tree_->setRootIsDecorated(false);
    tree_->setItemsExpandable(false);
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);
    tree_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree_->setUniformRowHeights(true);
    tree_->setAllColumnsShowFocus(true);
    tree_->setFrameShape(QFrame::NoFrame);
    tree_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tree_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree_->setFont(make_font(FONT_SANS));
    QHeaderView* heading = tree_->header();
    heading->setFont(make_font(FONT_SANS_BOLD));
    heading->setSectionsClickable(false);
    heading->setSectionsMovable(false);
    heading->setHighlightSections(false);
    heading->setStretchLastSection(false);
    heading->setDefaultAlignment(Qt::AlignCenter);
    heading->setMinimumSectionSize(20);
    // The name column takes what the fixed ones leave: 240 at the start size.
    heading->setSectionResizeMode(0, QHeaderView::Stretch);
    const int widths[] = {NAME_COLUMN_WIDTH, SIZE_COLUMN_WIDTH, TIME_COLUMN_WIDTH, SPEED_COLUMN_WIDTH};
    for (int column = 1; column < 4; ++column) {
        heading->setSectionResizeMode(column, QHeaderView::Fixed);
        heading->resizeSection(column, widths[column]);
    }
    tree_->setMinimumWidth(1);
    tree_layout->addWidget(tree_, 1);

    tree_scroll_ = make<QScrollBar>(tree_frame_, "tree_scroll");
    tree_scroll_->setOrientation(Qt::Vertical);
    tree_layout->addWidget(tree_scroll_);
    QScrollBar* inner = tree_->verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, this, [this, inner](int low, int high) {
        tree_scroll_->setPageStep(inner->pageStep());
        tree_scroll_->setSingleStep(inner->singleStep());
        tree_scroll_->setRange(low, high);
    });
    connect(inner, &QScrollBar::valueChanged, tree_scroll_, &QScrollBar::setValue);
    connect(tree_scroll_, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    tree_scroll_->setRange(inner->minimum(), inner->maximum());
    if (QStyle* flat = flat_style()) {
        tree_->setStyle(flat);
        heading->setStyle(flat);
        tree_scroll_->setStyle(flat);
    }

    hint_label_ = make_label(right_card_, "hint_label", FONT_SANS_SMALL);
    hint_label_->setMinimumWidth(1);
    right_layout->addWidget(hint_label_, 0, Qt::AlignLeft);

    // Header button actions and the list's double click.
    connect(lang_btn_, &QPushButton::clicked, this, &MainWindow::toggle_lang);
    connect(theme_btn_, &QPushButton::clicked, this, &MainWindow::toggle_theme);
    connect(btn_open_folder_, &QPushButton::clicked, this, &MainWindow::open_save_folder_);
    connect(btn_open_web_, &QPushButton::clicked, this,
            [this] { platform::open_url("http://localhost:" + std::to_string(config_.port())); });
    connect(tunnel_btn_, &QPushButton::clicked, this, &MainWindow::toggle_tunnel);
    tree_->viewport()->installEventFilter(this);
    heading->viewport()->installEventFilter(this);

    tunnel_watch_ = new QTimer(this);
    tunnel_watch_->setInterval(TUNNEL_WATCH_MS);
    connect(tunnel_watch_, &QTimer::timeout, this, &MainWindow::check_tunnel_start_);

    // The table apply_theme follows, in its order.
    looks_ = {
        {&root_, "bg_page"},
        {content_container_, "bg_page"},
        {header_frame_, "bg_card", nullptr, "border"},
        {brand_container_, "bg_card"},
        {header_actions_, "bg_card"},
        {brand_icon_, "bg_card", "text_main"},
        {brand_title_, "bg_card", "text_main"},
        {brand_badge_, "bg_subtle", "text_muted", "border", nullptr, nullptr, QStringLiteral("1px 6px")},
        {brand_desc_, "bg_card", "text_muted"},
        {status_pill_, "pill_green_bg", "pill_green_fg", "pill_green_border", nullptr, nullptr,
         QStringLiteral("4px 10px")},
        {lang_btn_, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
         "btn_secondary_fg", QStringLiteral("4px 8px")},
        {theme_btn_, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
         "btn_secondary_fg", QStringLiteral("4px 10px")},
        {left_card_, "bg_card", nullptr, "border"},
        {left_title_, "bg_card", "text_main"},
        {left_desc_, "bg_card", "text_muted"},
        {qr_box_, "#ffffff", nullptr, "border"},
        {qr_label_, "#ffffff"},
        {ip_pill_, "bg_subtle", "text_muted", "border", nullptr, nullptr, QStringLiteral("4px 8px")},
        {left_btn_frame_, "bg_card"},
        {btn_open_folder_, "btn_primary_bg", "btn_primary_fg", nullptr, "btn_primary_hover", "btn_primary_fg",
         QStringLiteral("7px 0px")},
        {btn_open_web_, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
         "btn_secondary_fg", QStringLiteral("6px 0px")},
        {tunnel_btn_, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
         "btn_secondary_fg", QStringLiteral("6px 0px")},
        {right_card_, "bg_card", nullptr, "border"},
        {right_header_, "bg_card"},
        {right_header_left_, "bg_card"},
        {tree_frame_, "bg_card"},
        {right_title_, "bg_card", "text_main"},
        {right_desc_, "bg_card", "text_muted"},
        {hint_label_, "bg_card", "text_muted"},
        {count_badge_, "pill_gray_bg", "pill_gray_fg", "pill_gray_border", nullptr, nullptr,
         QStringLiteral("3px 10px")},
    };

    load_initial_files();
}

void MainWindow::setup_events() { root_.installEventFilter(this); }

QString MainWindow::colour_(const char* key) const {
    if (key[0] == '#') return QString::fromLatin1(key);
    return qt_text(t_->at(key));
}

QString MainWindow::tr_(std::string_view key) const { return qt_text(l_->at(key)); }

QString MainWindow::style_sheet_(const Look& look, const QString& background) const {
    const QString id = QLatin1Char('#') + look.widget->objectName();
    QString rule = QStringLiteral("background-color: %1;").arg(background);
    if (look.fg != nullptr) rule += QStringLiteral(" color: %1;").arg(colour_(look.fg));
    rule += look.outline != nullptr ? QStringLiteral(" border: 1px solid %1;").arg(colour_(look.outline))
                                    : QStringLiteral(" border: 0px;");
    if (!look.padding.isEmpty()) rule += QStringLiteral(" padding: %1;").arg(look.padding);
    QString sheet = id + QStringLiteral(" { ") + rule + QStringLiteral(" }");
    if (look.active_bg != nullptr) {
        sheet += QStringLiteral("\n%1:hover, %1:pressed { background-color: %2; color: %3; }")
                     .arg(id, colour_(look.active_bg), colour_(look.active_fg));
    }
    return sheet;
}

void MainWindow::apply_theme() {
    t_ = &theme(current_theme_);
    for (const Look& look : looks_) look.widget->setStyleSheet(style_sheet_(look, colour_(look.bg)));

    theme_btn_->setText(tr_(current_theme_ == "dark" ? "theme_light" : "theme_dark"));

    const QString card = colour_("bg_card");
    sync_backgrounds_(header_frame_, card);
    sync_backgrounds_(left_card_, card);
    sync_backgrounds_(right_card_, card);

    // The list: rows, headings (the same colours under the pointer) and the selected row.
    tree_->setStyleSheet(
        QStringLiteral("QTreeWidget#tree { background-color: %1; color: %2; border: 0px; outline: 0px; }\n"
                       "QTreeWidget#tree::item { height: %7px; border: 0px; }\n"
                       "QTreeWidget#tree::item:hover { background-color: %1; color: %2; }\n"
                       "QTreeWidget#tree::item:selected, QTreeWidget#tree::item:selected:hover,\n"
                       "QTreeWidget#tree::item:selected:active, QTreeWidget#tree::item:selected:!active"
                       " { background-color: %5; color: %6; }\n"
                       "QTreeWidget#tree QHeaderView { background-color: %3; border: 0px; }\n"
                       "QTreeWidget#tree QHeaderView::section, QTreeWidget#tree QHeaderView::section:hover,\n"
                       "QTreeWidget#tree QHeaderView::section:pressed"
                       " { background-color: %3; color: %4; border: 0px; padding: 4px 0px; }\n")
            .arg(colour_("tree_bg"), colour_("tree_fg"), colour_("tree_heading_bg"),
                 colour_("tree_heading_fg"), colour_("tree_selected_bg"), colour_("tree_selected_fg"))
            .arg(ROW_HEIGHT));
}

void MainWindow::sync_backgrounds_(QWidget* container, const QString& colour) {
    for (QObject* child : container->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget == nullptr) continue;
        if (widget->property(KEEP_CUSTOM_BG).toBool()) continue;
        // Only our own widgets take the colour; the list and its scrollbar are styled as a list.
        for (const Look& look : looks_) {
            if (look.widget == widget) {
                widget->setStyleSheet(style_sheet_(look, colour));
                break;
            }
        }
        if (widget == tree_ || widget == tree_scroll_) continue;
        sync_backgrounds_(widget, colour);
    }
}

void MainWindow::apply_language() {
    l_ = &language(current_lang_);
    root_.setWindowTitle(tr_("title"));
    brand_desc_->setText(tr_("brand_desc"));
    status_pill_->setText(tr_("status"));
    lang_btn_->setText(tr_("lang_btn"));
    theme_btn_->setText(tr_(current_theme_ == "dark" ? "theme_light" : "theme_dark"));
    left_title_->setText(tr_("left_title"));
    left_desc_->setText(tr_("left_desc"));
    ip_pill_->setText(tr_("ip_prefix") + QString::fromStdString(get_primary_ip()) + QLatin1Char(':') +
                      QString::number(config_.port()));
    btn_open_folder_->setText(tr_("btn_folder"));
    btn_open_web_->setText(tr_("btn_web"));
    // A start under way keeps saying so; otherwise the running flag decides.
    tunnel_btn_->setText(tr_(tunnel_loading_        ? "btn_tunnel_loading"
                             : tunnel_.is_running() ? "btn_tunnel_stop"
                                                    : "btn_tunnel_start"));
    right_title_->setText(tr_("right_title"));
    right_desc_->setText(tr_("right_desc"));
    write_count_badge_();
    tree_->setHeaderLabels({tr_("col_name"), tr_("col_size"), tr_("col_time"), tr_("col_speed")});
    for (int column = 0; column < 4; ++column) tree_->headerItem()->setTextAlignment(column, Qt::AlignCenter);
    hint_label_->setText(tr_("hint"));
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
    const auto public_url = tunnel_.public_url();
    const std::string target = public_url && !public_url->empty() ? *public_url : local_url(config_.port());
    try {
        const RgbImage scaled = resize_lanczos3(generate_qr_code_image(target), QR_SIZE, QR_SIZE);
        const QImage image(scaled.pixels.data(), scaled.width, scaled.height, scaled.width * 3,
                           QImage::Format_RGB888);
        qr_photo_ = QPixmap::fromImage(image.copy());
        qr_target_ = target;
        qr_label_->setPixmap(qr_photo_);
    } catch (const std::exception& e) {
        // Only an absurdly long address gets here; the previous image stays.
        log_line("Vyrel", std::string("Cannot draw the QR code: ") + e.what());
    }
}

void MainWindow::load_initial_files() {
    const std::vector<FileInfo> files = receiver_.get_existing_files();
    for (auto it = files.rbegin(); it != files.rend(); ++it) {
        insert_file_to_tree_(*it);
        scanned_paths_.insert(it->path);
    }
    write_count_badge_();
}

void MainWindow::insert_file_to_tree_(const FileInfo& info) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, info.name.empty() ? tr_("unknown_file") : QString::fromStdString(info.name));
    item->setText(1, field_or_dash(info.formatted_size));
    item->setText(2, field_or_dash(info.timestamp));
    item->setText(3, field_or_dash(info.speed));
    item->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 1; column < 4; ++column) item->setTextAlignment(column, Qt::AlignCenter);
    tree_->insertTopLevelItem(0, item);
}

void MainWindow::write_count_badge_() {
    count_badge_->setText(QString::number(tree_->topLevelItemCount()) + QLatin1Char(' ') + tr_("file_count"));
}

void MainWindow::on_file_received_event_(const FileInfo& info) {
    mailbox_.poster()([this, info] { add_live_row(info); });
}

void MainWindow::add_live_row(const FileInfo& info) {
    if (!info.path.empty() && scanned_paths_.erase(info.path) > 0) return;  // already listed by the scan
    insert_file_to_tree_(info);
    write_count_badge_();
}

void MainWindow::on_tunnel_url_ready_(const std::string&) {
    mailbox_.poster()([this] { show_tunnel_ready_(); });
}

void MainWindow::show_tunnel_ready_() {
    update_qr();
    set_tunnel_loading_(false);
    tunnel_btn_->setText(tr_("btn_tunnel_stop"));
}

void MainWindow::toggle_tunnel() {
    if (tunnel_.is_running()) {
        tunnel_.stop_tunnel();
        set_tunnel_loading_(false);
        tunnel_btn_->setText(tr_("btn_tunnel_start"));
        update_qr();
        return;
    }
    set_tunnel_loading_(true);
    tunnel_.start_tunnel(config_.port(), [this](const std::string& url) { on_tunnel_url_ready_(url); });
}

void MainWindow::set_tunnel_loading_(bool loading) {
    tunnel_loading_ = loading;
    // One start at a time: the button waits while the tunnel is finding, fetching or launching
    // cloudflared, and shows the loading text until the URL comes or the start has failed.
    tunnel_btn_->setEnabled(!loading);
    if (loading) {
        tunnel_btn_->setText(tr_("btn_tunnel_loading"));
        tunnel_watch_->start();
    } else {
        tunnel_watch_->stop();
    }
}

void MainWindow::check_tunnel_start_() {
    if (!tunnel_loading_ || tunnel_.is_starting()) return;
    if (!tunnel_.is_running()) {
        // The start gave up (no binary, no download, the child would not start or failed); the
        // tunnel tells nobody, so we look.
        set_tunnel_loading_(false);
        tunnel_btn_->setText(tr_("btn_tunnel_start"));
        return;
    }
    // The child runs and its address is still to come. A press now stops it rather than asking
    // for a second start, so the button may take one: a child that never prints an address must
    // not leave the button dead.
    tunnel_btn_->setEnabled(true);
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
    if (event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && tree_ != nullptr &&
        (watched == tree_->viewport() || watched == tree_->header()->viewport())) {
        open_save_folder_();
    }
    return QObject::eventFilter(watched, event);
}

}  // namespace vyrel::gui
