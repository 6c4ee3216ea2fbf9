#include "gui/history_card.hpp"

#include <QEvent>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <array>

#include "gui/widget_factory.hpp"
#include "gui/window_styler.hpp"

namespace vyrel::gui {
namespace {

constexpr int COLUMNS = 4;
constexpr int NAME_COLUMN = 0;
constexpr int SPEED_COLUMN = 3;
constexpr std::array<int, COLUMNS> COLUMN_WIDTHS = {240, 80, 80, 90};
// Room beside a heading's text, so that no heading touches the next one.
constexpr int HEADING_MARGIN = 6;

QString field_or_dash(const std::string& value) {
    return value.empty() ? QStringLiteral("-") : QString::fromStdString(value);
}

QTreeWidget* make_list(QWidget* parent) {
    auto* list = make<QTreeWidget>(parent, "tree");
    list->setColumnCount(COLUMNS);
    list->setRootIsDecorated(false);
    list->setItemsExpandable(false);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    list->setUniformRowHeights(true);
    list->setAllColumnsShowFocus(true);
    list->setFrameShape(QFrame::NoFrame);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list->setFont(make_font(FONT_SANS));
    QHeaderView* heading = list->header();
    heading->setFont(make_font(FONT_SANS_BOLD));
    heading->setSectionsClickable(false);
    heading->setSectionsMovable(false);
    heading->setHighlightSections(false);
    heading->setStretchLastSection(false);
    heading->setDefaultAlignment(Qt::AlignCenter);
    heading->setMinimumSectionSize(20);
    heading->setTextElideMode(Qt::ElideNone);
    for (int column = 0; column < COLUMNS; ++column) {
        heading->setSectionResizeMode(column, QHeaderView::Fixed);
        heading->resizeSection(column, COLUMN_WIDTHS[column]);
    }
    list->setMinimumWidth(1);
    return list;
}

QScrollBar* make_scroll_for(QTreeWidget* list, QWidget* parent) {
    auto* scroll = make<QScrollBar>(parent, "tree_scroll");
    scroll->setOrientation(Qt::Vertical);
    QScrollBar* inner = list->verticalScrollBar();
    QObject::connect(inner, &QScrollBar::rangeChanged, scroll, [scroll, inner](int low, int high) {
        scroll->setPageStep(inner->pageStep());
        scroll->setSingleStep(inner->singleStep());
        scroll->setRange(low, high);
    });
    QObject::connect(inner, &QScrollBar::valueChanged, scroll, &QScrollBar::setValue);
    QObject::connect(scroll, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    scroll->setRange(inner->minimum(), inner->maximum());
    return scroll;
}

}  // namespace

// Lays the columns out across the list's width: the name column holds its 240, size and time their
// 80, and the speed column takes what is left. No heading is ever cut: a column whose heading needs
// more than its width gets what it needs, and where the rest would cut the speed heading (a small
// window, a wide font) the name column gives way, down to what its own heading needs.
class ColumnFitter final : public QObject {
  public:
    explicit ColumnFitter(QTreeWidget* list) : QObject(list), list_(list), viewport_(list->viewport()) {
        viewport_->installEventFilter(this);
    }

    void fit() const {
        QHeaderView* heading = list_->header();
        const QFontMetrics metrics(heading->font());
        std::array<int, COLUMNS> needed{};
        for (int column = 0; column < COLUMNS; ++column) {
            needed[column] = metrics.horizontalAdvance(list_->headerItem()->text(column)) + HEADING_MARGIN;
        }
        std::array<int, COLUMNS> widths{};
        for (int column = 0; column < COLUMNS; ++column) {
            widths[column] = std::max(COLUMN_WIDTHS[column], needed[column]);
        }
        const int room = list_->viewport()->width();
        const int fixed = widths[1] + widths[2];
        const int shortfall = widths[NAME_COLUMN] + fixed + needed[SPEED_COLUMN] - room;
        if (shortfall > 0)
            widths[NAME_COLUMN] = std::max(needed[NAME_COLUMN], widths[NAME_COLUMN] - shortfall);
        widths[SPEED_COLUMN] = std::max(needed[SPEED_COLUMN], room - widths[NAME_COLUMN] - fixed);
        for (int column = 0; column < COLUMNS; ++column) heading->resizeSection(column, widths[column]);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Compared with the viewport kept at the start: events also come while the list is being
        // destroyed, when it can no longer be asked for its viewport.
        if (watched == viewport_ && event->type() == QEvent::Resize) fit();
        return QObject::eventFilter(watched, event);
    }

  private:
    QTreeWidget* list_;
    QObject* viewport_;
};

HistoryCard HistoryCard::build(QWidget* parent) {
    HistoryCard c;
    c.card = make_frame(parent, "right_card");
    auto* layout = layout_of<QVBoxLayout>(c.card, {18, 18, 18, 18});

    c.header = make_frame(c.card, "right_header");
    layout->addWidget(c.header);
    layout->addSpacing(10 + 4);
    auto* header_layout = layout_of<QHBoxLayout>(c.header);
    c.header_left = make_frame(c.header, "right_header_left");
    c.header_left->setMinimumWidth(1);
    header_layout->addWidget(c.header_left, 1, Qt::AlignVCenter);
    auto* header_left_layout = layout_of<QVBoxLayout>(c.header_left);
    c.title = make_label(c.header_left, "right_title", FONT_TITLE);
    c.desc = make_label(c.header_left, "right_desc", FONT_SANS_SMALL);
    c.desc->setMinimumWidth(1);
    header_left_layout->addWidget(c.title, 0, Qt::AlignLeft);
    header_left_layout->addSpacing(1);
    header_left_layout->addWidget(c.desc, 0, Qt::AlignLeft);
    c.count_badge = make_label(c.header, "count_badge", FONT_SANS_BOLD);
    header_layout->addWidget(c.count_badge, 0, Qt::AlignVCenter);

    c.list_frame = make_frame(c.card, "tree_frame");
    layout->addWidget(c.list_frame, 1);
    layout->addSpacing(10);
    auto* list_layout = layout_of<QHBoxLayout>(c.list_frame);
    c.list = make_list(c.list_frame);
    c.columns = new ColumnFitter(c.list);
    list_layout->addWidget(c.list, 1);
    c.scroll = make_scroll_for(c.list, c.list_frame);
    list_layout->addWidget(c.scroll);
    if (QStyle* flat = flat_style()) {
        c.list->setStyle(flat);
        c.list->header()->setStyle(flat);
        c.scroll->setStyle(flat);
    }

    c.hint = make_label(c.card, "hint_label", FONT_SANS_SMALL);
    c.hint->setMinimumWidth(1);
    layout->addWidget(c.hint, 0, Qt::AlignLeft);
    return c;
}

void HistoryCard::add_looks(WindowStyler& styler) const {
    styler.add({card, "bg_card", nullptr, "border"});
    styler.add({header, "bg_card"});
    styler.add({header_left, "bg_card"});
    styler.add({list_frame, "bg_card"});
    styler.add({title, "bg_card", "text_main"});
    styler.add({desc, "bg_card", "text_muted"});
    styler.add({hint, "bg_card", "text_muted"});
    styler.add({count_badge, "pill_gray_bg", "pill_gray_fg", "pill_gray_border", nullptr, nullptr,
                QStringLiteral("3px 10px")});
    styler.add_list(list, scroll);
}

void HistoryCard::show_texts(const TextTable& texts) const {
    title->setText(text_for(texts, "right_title"));
    desc->setText(text_for(texts, "right_desc"));
    show_count(texts);
    list->setHeaderLabels({text_for(texts, "col_name"), text_for(texts, "col_size"),
                           text_for(texts, "col_time"), text_for(texts, "col_speed")});
    for (int column = 0; column < COLUMNS; ++column)
        list->headerItem()->setTextAlignment(column, Qt::AlignCenter);
    columns->fit();
    hint->setText(text_for(texts, "hint"));
}

void HistoryCard::insert_row(const FileInfo& info, const TextTable& texts) const {
    auto* item = new QTreeWidgetItem;
    item->setText(0, info.name.empty() ? text_for(texts, "unknown_file") : QString::fromStdString(info.name));
    item->setText(1, field_or_dash(info.formatted_size));
    item->setText(2, field_or_dash(info.timestamp));
    item->setText(3, field_or_dash(info.speed));
    item->setTextAlignment(0, Qt::AlignLeft | Qt::AlignVCenter);
    for (int column = 1; column < COLUMNS; ++column) item->setTextAlignment(column, Qt::AlignCenter);
    list->insertTopLevelItem(0, item);
}

void HistoryCard::show_count(const TextTable& texts) const {
    count_badge->setText(QString::number(list->topLevelItemCount()) + QLatin1Char(' ') +
                         text_for(texts, "file_count"));
}

}  // namespace vyrel::gui
