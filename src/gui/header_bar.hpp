#pragma once
// The bar across the top of the window: the brand on the left; the status pill and the language
// and look buttons on the right.
#include <string_view>

#include "gui/theme.hpp"

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace vyrel::gui {

class WindowStyler;

struct HeaderBar {
    // Builds the bar inside `parent`; the caller places `frame`.
    static HeaderBar build(QWidget* parent);
    void add_looks(WindowStyler& styler) const;
    void show_texts(const TextTable& texts, std::string_view current_theme) const;
    // The look button offers the other look.
    void show_theme_choice(const TextTable& texts, std::string_view current_theme) const;

    QFrame* frame = nullptr;
    QFrame* brand = nullptr;
    QLabel* brand_icon = nullptr;
    QLabel* brand_title = nullptr;
    QLabel* brand_badge = nullptr;
    QLabel* brand_desc = nullptr;
    QFrame* actions = nullptr;
    QLabel* status_pill = nullptr;
    QPushButton* lang_button = nullptr;
    QPushButton* theme_button = nullptr;
};

}  // namespace vyrel::gui
