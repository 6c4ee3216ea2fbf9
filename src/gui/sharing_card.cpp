#include "gui/sharing_card.hpp"

#include <QClipboard>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>
#include <string>
#include <system_error>

#include "core/file_labels.hpp"
#include "gui/widget_factory.hpp"
#include "gui/window_styler.hpp"
#include "platform/desktop.hpp"
#include "text/utf8_path.hpp"

namespace vyrel::gui {
namespace {

// Where an item keeps what it stands for: an offer's id, a text's whole text.
constexpr int ITEM_VALUE = Qt::UserRole;
// A text's row shows its first line, cut to this many characters; copy and open take the whole.
constexpr int TEXT_ROW_CHARACTERS = 200;

QListWidget* make_plain_list(QWidget* parent, const char* name) {
    auto* list = make<QListWidget>(parent, name);
    list->setFont(make_font(FONT_SANS));
    list->setFrameShape(QFrame::NoFrame);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setTextElideMode(Qt::ElideMiddle);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setMinimumSize(1, 1);
    list->setAcceptDrops(false);  // a drop goes on to the window
    if (QStyle* flat = flat_style()) list->setStyle(flat);
    return list;
}

QLabel* make_left_label(QWidget* parent, const char* name, const FontSpec& font) {
    auto* label = make_label(parent, name, font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setMinimumWidth(1);
    return label;
}

QString text_row(const TextMessage& message) {
    QString first_line = QString::fromStdString(message.text).trimmed().section(QLatin1Char('\n'), 0, 0);
    if (first_line.size() > TEXT_ROW_CHARACTERS)
        first_line = first_line.left(TEXT_ROW_CHARACTERS) + QChar(0x2026);
    return first_line;
}

}  // namespace

SharingCard::SharingCard(QWidget* parent, Sharing sharing) : QObject(parent), sharing_(sharing) {
    card = make_frame(parent, "sharing_card");
    auto* layout = layout_of<QVBoxLayout>(card, {18, 18, 18, 18});
    auto* columns = new QHBoxLayout;
    columns->setContentsMargins(0, 0, 0, 0);
    columns->setSpacing(14);
    layout->addLayout(columns, 1);
    columns->addWidget(build_outbox_column_(), 1);
    columns->addWidget(build_texts_column_(), 1);
    layout->addSpacing(10);
    status = make_left_label(card, "sharing_status", FONT_SANS_SMALL);
    layout->addWidget(status);
    connect_actions_();
    show_offers_();
    show_text_buttons_();
}

QFrame* SharingCard::build_outbox_column_() {
    auto* column = make_frame(card, "outbox_column");
    auto* layout = layout_of<QVBoxLayout>(column);
    outbox_title = make_left_label(column, "outbox_title", FONT_TITLE);
    layout->addWidget(outbox_title);
    outbox_desc = make_left_label(column, "outbox_desc", FONT_SANS_SMALL);
    outbox_desc->setWordWrap(true);
    layout->addWidget(outbox_desc);
    layout->addSpacing(8);
    send_files_button = make_button(column, "send_files_button", FONT_SANS_BOLD);
    send_files_button->setMinimumHeight(32);
    layout->addWidget(send_files_button);
    layout->addSpacing(8);
    offers = make_plain_list(column, "offers_list");
    layout->addWidget(offers, 1);
    layout->addSpacing(6);
    remove_button = make_button(column, "remove_offer_button", FONT_SANS);
    layout->addWidget(remove_button, 0, Qt::AlignRight);
    layout->addSpacing(8);
    auto* text_row_layout = new QHBoxLayout;
    text_row_layout->setSpacing(6);
    layout->addLayout(text_row_layout);
    text_box = make<QLineEdit>(column, "pc_text_box");
    text_box->setFont(make_font(FONT_SANS));
    text_box->setMaxLength(static_cast<int>(MAX_TEXT_BYTES));  // characters; the bytes are checked on sending
    text_box->setMinimumHeight(28);
    text_box->setMinimumWidth(1);
    text_box->setAcceptDrops(false);  // a dropped file is offered, not typed in
    text_row_layout->addWidget(text_box, 1);
    send_text_button = make_button(column, "send_text_button", FONT_SANS_BOLD);
    send_text_button->setMinimumHeight(28);
    text_row_layout->addWidget(send_text_button);
    return column;
}

QFrame* SharingCard::build_texts_column_() {
    auto* column = make_frame(card, "texts_column");
    auto* layout = layout_of<QVBoxLayout>(column);
    texts_title = make_left_label(column, "texts_title", FONT_TITLE);
    layout->addWidget(texts_title);
    layout->addSpacing(8);
    texts = make_plain_list(column, "texts_list");
    texts->setWordWrap(false);
    layout->addWidget(texts, 1);
    layout->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(6);
    layout->addLayout(buttons);
    buttons->addStretch(1);
    copy_button = make_button(column, "copy_text_button", FONT_SANS);
    buttons->addWidget(copy_button);
    open_button = make_button(column, "open_link_button", FONT_SANS);
    buttons->addWidget(open_button);
    return column;
}

void SharingCard::connect_actions_() {
    connect(send_files_button, &QPushButton::clicked, this, &SharingCard::pick_files);
    connect(remove_button, &QPushButton::clicked, this, &SharingCard::remove_selected_offer_);
    connect(offers, &QListWidget::itemSelectionChanged, this,
            [this] { remove_button->setEnabled(!offers->selectedItems().isEmpty()); });
    connect(send_text_button, &QPushButton::clicked, this, &SharingCard::send_text_);
    connect(text_box, &QLineEdit::returnPressed, this, &SharingCard::send_text_);
    connect(texts, &QListWidget::itemSelectionChanged, this, &SharingCard::show_text_buttons_);
    connect(copy_button, &QPushButton::clicked, this, &SharingCard::copy_selected_text_);
    connect(open_button, &QPushButton::clicked, this, &SharingCard::open_selected_link_);
}

void SharingCard::add_looks(WindowStyler& styler) const {
    styler.add({card, "bg_card", nullptr, "border"});
    for (QWidget* frame : {outbox_title->parentWidget(), texts_title->parentWidget()})
        styler.add({frame, "bg_card"});
    styler.add({outbox_title, "bg_card", "text_main"});
    styler.add({texts_title, "bg_card", "text_main"});
    styler.add({outbox_desc, "bg_card", "text_muted"});
    styler.add({status, "bg_card", "text_muted"});
    for (QListWidget* list : {offers, texts}) styler.add({list, "tree_bg", "tree_fg", "border"});
    styler.add({text_box, "bg_subtle", "text_main", "border", nullptr, nullptr, QStringLiteral("2px 6px")});
    styler.add({send_files_button, "btn_primary_bg", "btn_primary_fg", nullptr, "btn_primary_hover",
                "btn_primary_fg"});
    for (QPushButton* button : {remove_button, send_text_button, copy_button, open_button}) {
        styler.add({button, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
                    "btn_secondary_fg", QStringLiteral("4px 10px")});
    }
}

void SharingCard::show_texts(const TextTable& table) {
    l_ = &table;
    outbox_title->setText(text_for(table, "outbox_title"));
    outbox_desc->setText(text_for(table, "outbox_desc"));
    send_files_button->setText(text_for(table, "btn_send_files"));
    remove_button->setText(text_for(table, "btn_remove_offer"));
    text_box->setPlaceholderText(text_for(table, "pc_text_placeholder"));
    send_text_button->setText(text_for(table, "btn_send_text"));
    texts_title->setText(text_for(table, "texts_title"));
    copy_button->setText(text_for(table, "btn_copy_text"));
    open_button->setText(text_for(table, "btn_open_link"));
    status->clear();
}

void SharingCard::offer_paths(const QStringList& paths) {
    status->clear();
    for (const QString& path : paths) {
        if (QFileInfo(path).isDir()) {
            tell_("folder_refused", QFileInfo(path).fileName());
            continue;
        }
        const auto offered = sharing_.outbox.offer(path_from_utf8(path.toStdString()));
        if (offered.file) continue;
        if (offered.refusal == OfferRefusal::full) {
            tell_("outbox_full", QString::number(sharing_.outbox.capacity()));
            break;
        }
        tell_("offer_refused", QFileInfo(path).fileName());
    }
    show_offers_();
}

void SharingCard::pick_files() {
    const QStringList picked =
        QFileDialog::getOpenFileNames(card->window(), text_for(*l_, "pick_files_title"));
    if (!picked.isEmpty()) offer_paths(picked);
}

void SharingCard::show_offers_() {
    offers->clear();
    for (const OfferedFile& file : sharing_.outbox.files()) {
        auto* item = new QListWidgetItem(QString::fromStdString(file.name) + QStringLiteral("  ·  ") +
                                         QString::fromStdString(format_size(file.size)));
        item->setData(ITEM_VALUE, QString::fromStdString(file.id));
        item->setSizeHint(QSize(0, ROW_HEIGHT));
        offers->addItem(item);
    }
    remove_button->setEnabled(false);
}

void SharingCard::remove_selected_offer_() {
    const auto selected = offers->selectedItems();
    if (selected.isEmpty()) return;
    sharing_.outbox.remove(selected.front()->data(ITEM_VALUE).toString().toStdString());
    show_offers_();
}

void SharingCard::send_text_() {
    const std::string text = text_box->text().toStdString();
    if (trimmed(text).empty()) return;
    if (text.size() > MAX_TEXT_BYTES) {
        tell_("text_too_long");
        return;
    }
    sharing_.texts.add_sent(text);
    text_box->clear();
    tell_("text_sent");
}

void SharingCard::list_received(const std::vector<TextMessage>& kept) {
    texts->clear();
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) add_received(*it);
}

void SharingCard::add_received(const TextMessage& message) {
    auto* item = new QListWidgetItem(text_row(message));
    item->setData(ITEM_VALUE, QString::fromStdString(message.text));
    item->setSizeHint(QSize(0, ROW_HEIGHT));
    texts->insertItem(0, item);
    show_text_buttons_();
}

void SharingCard::show_text_buttons_() {
    const auto selected = texts->selectedItems();
    copy_button->setEnabled(!selected.isEmpty());
    open_button->setEnabled(!selected.isEmpty() &&
                            is_web_link(selected.front()->data(ITEM_VALUE).toString().toStdString()));
}

void SharingCard::copy_selected_text_() {
    const auto selected = texts->selectedItems();
    if (selected.isEmpty()) return;
    QGuiApplication::clipboard()->setText(selected.front()->data(ITEM_VALUE).toString());
    tell_("text_copied");
}

void SharingCard::open_selected_link_() {
    const auto selected = texts->selectedItems();
    if (selected.isEmpty()) return;
    const std::string text = selected.front()->data(ITEM_VALUE).toString().toStdString();
    if (!is_web_link(text)) return;  // only an http or https address is ever handed on
    std::error_code ec;
    std::string detail;
    platform::open_url(trimmed(text), ec, detail);  // no browser: nothing to show
}

void SharingCard::tell_(std::string_view key, const QString& argument) {
    QString line = text_for(*l_, key);
    if (!argument.isEmpty()) line = line.arg(argument);
    status->setText(line);
}

}  // namespace vyrel::gui
