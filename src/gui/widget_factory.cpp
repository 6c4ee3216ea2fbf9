#include "gui/widget_factory.hpp"

namespace vyrel::gui {

QLabel* make_label(QWidget* parent, const char* name, const FontSpec& font, const QString& text) {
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

}  // namespace vyrel::gui
