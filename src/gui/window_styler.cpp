#include "gui/window_styler.hpp"

#include <QCoreApplication>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTreeWidget>

#include "gui/widget_factory.hpp"

namespace vyrel::gui {
namespace {

QString colour(const Palette& palette, const char* key) {
    if (key[0] == '#') return QString::fromLatin1(key);
    return qt_text(palette.at(key));
}

QString list_style_sheet(const Palette& palette) {
    const auto c = [&palette](const char* key) { return colour(palette, key); };
    return QStringLiteral(
               "QTreeWidget#tree { background-color: %1; color: %2; border: 0px; outline: 0px; }\n"
               "QTreeWidget#tree::item { height: %7px; border: 0px; }\n"
               "QTreeWidget#tree::item:hover { background-color: %1; color: %2; }\n"
               "QTreeWidget#tree::item:selected, QTreeWidget#tree::item:selected:hover,\n"
               "QTreeWidget#tree::item:selected:active, QTreeWidget#tree::item:selected:!active"
               " { background-color: %5; color: %6; }\n"
               "QTreeWidget#tree QHeaderView { background-color: %3; border: 0px; }\n"
               "QTreeWidget#tree QHeaderView::section, QTreeWidget#tree QHeaderView::section:hover,\n"
               "QTreeWidget#tree QHeaderView::section:pressed"
               " { background-color: %3; color: %4; border: 0px; padding: 4px 0px; }\n")
        .arg(c("tree_bg"), c("tree_fg"), c("tree_heading_bg"), c("tree_heading_fg"), c("tree_selected_bg"),
             c("tree_selected_fg"))
        .arg(ROW_HEIGHT);
}

QString scroll_style_sheet(const Palette& palette) {
    const auto c = [&palette](const char* key) { return colour(palette, key); };
    return QStringLiteral(
               "QScrollBar#tree_scroll:vertical { background-color: %1; width: %4px; margin: 0px;"
               " border: 0px; }\n"
               "QScrollBar#tree_scroll::handle:vertical { background-color: %2; min-height: 24px;"
               " border: 0px; border-radius: %5px; }\n"
               "QScrollBar#tree_scroll::handle:vertical:hover, "
               "QScrollBar#tree_scroll::handle:vertical:pressed"
               " { background-color: %3; }\n"
               "QScrollBar#tree_scroll::add-line:vertical, QScrollBar#tree_scroll::sub-line:vertical"
               " { height: 0px; border: 0px; background: none; }\n"
               "QScrollBar#tree_scroll::add-page:vertical, QScrollBar#tree_scroll::sub-page:vertical"
               " { background: none; }\n")
        .arg(c(SCROLL_TROUGH_KEY), c(SCROLL_HANDLE_KEY), c(SCROLL_HANDLE_ACTIVE_KEY))
        .arg(SCROLLBAR_WIDTH)
        .arg(SCROLLBAR_WIDTH / 2);
}

}  // namespace

QString WindowStyler::style_sheet(const Look& look, const Palette& palette) {
    const QString id = QLatin1Char('#') + look.widget->objectName();
    QString rule = QStringLiteral("background-color: %1;").arg(colour(palette, look.bg));
    if (look.fg != nullptr) rule += QStringLiteral(" color: %1;").arg(colour(palette, look.fg));
    rule += look.outline != nullptr
                ? QStringLiteral(" border: 1px solid %1;").arg(colour(palette, look.outline))
                : QStringLiteral(" border: 0px;");
    if (!look.padding.isEmpty()) rule += QStringLiteral(" padding: %1;").arg(look.padding);
    QString sheet = id + QStringLiteral(" { ") + rule + QStringLiteral(" }");
    if (look.active_bg != nullptr) {
        sheet += QStringLiteral("\n%1:hover, %1:pressed { background-color: %2; color: %3; }")
                     .arg(id, colour(palette, look.active_bg), colour(palette, look.active_fg));
    }
    return sheet;
}

void WindowStyler::apply(const Palette& palette) const {
    for (const Look& look : looks_) look.widget->setStyleSheet(style_sheet(look, palette));
    if (list_ != nullptr) list_->setStyleSheet(list_style_sheet(palette));
    if (scroll_ != nullptr) scroll_->setStyleSheet(scroll_style_sheet(palette));
}

QStyle* flat_style() {
    static QPointer<QStyle> style;
    if (!style) {
        style = QStyleFactory::create(QStringLiteral("Fusion"));
        if (style) style->setParent(QCoreApplication::instance());
    }
    return style.data();
}

}  // namespace vyrel::gui
