#pragma once
// The building blocks of the window's parts: named widgets in the window's fonts, and layouts that
// add no spacing of their own.
#include <QFrame>
#include <QLabel>
#include <QMargins>
#include <QPushButton>

#include "gui/theme.hpp"

namespace vyrel::gui {

// A widget of type W with `name` as its object name (the style sheets and the tests find it by it).
template <typename W>
W* make(QWidget* parent, const char* name) {
    auto* widget = new W(parent);
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// A centred plain-text label.
QLabel* make_label(QWidget* parent, const char* name, const FontSpec& font, const QString& text = {});
// A flat button with the pointing-hand cursor, reached by Tab but not taking focus on a click.
QPushButton* make_button(QWidget* parent, const char* name, const FontSpec& font);
QFrame* make_frame(QWidget* parent, const char* name);

template <typename L>
L* layout_of(QWidget* widget, QMargins margins = {}) {
    auto* layout = new L(widget);
    layout->setContentsMargins(margins);
    layout->setSpacing(0);
    return layout;
}

}  // namespace vyrel::gui
