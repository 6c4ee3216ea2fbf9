#include "gui/header_bar.hpp"

#include <QHBoxLayout>

#include "gui/widget_factory.hpp"
#include "gui/window_styler.hpp"

namespace vyrel::gui {

HeaderBar HeaderBar::build(QWidget* parent) {
    HeaderBar bar;
    bar.frame = make_frame(parent, "header_frame");
    auto* layout = layout_of<QHBoxLayout>(bar.frame, {20, 12, 20, 12});

    bar.brand = make_frame(bar.frame, "brand_container");
    layout->addWidget(bar.brand, 0, Qt::AlignVCenter);
    layout->addStretch(1);
    auto* brand_layout = layout_of<QHBoxLayout>(bar.brand);
    bar.brand_icon = make_label(bar.brand, "brand_icon", FONT_BRAND_ICON, qt_text(BRAND_ICON_TEXT));
    bar.brand_title = make_label(bar.brand, "brand_title", FONT_LOGO, qt_text(BRAND_TITLE_TEXT));
    bar.brand_badge = make_label(bar.brand, "brand_badge", FONT_MONO_BOLD, qt_text(BRAND_BADGE_TEXT));
    bar.brand_desc = make_label(bar.brand, "brand_desc", FONT_SANS_SMALL);
    bar.brand_desc->setMinimumWidth(1);  // clipped rather than widening the window
    brand_layout->addWidget(bar.brand_icon, 0, Qt::AlignVCenter);
    brand_layout->addSpacing(6);
    brand_layout->addWidget(bar.brand_title, 0, Qt::AlignVCenter);
    brand_layout->addSpacing(8);
    brand_layout->addWidget(bar.brand_badge, 0, Qt::AlignVCenter);
    brand_layout->addSpacing(10);
    brand_layout->addWidget(bar.brand_desc, 0, Qt::AlignVCenter);

    bar.actions = make_frame(bar.frame, "header_actions");
    layout->addWidget(bar.actions, 0, Qt::AlignVCenter);
    auto* actions_layout = layout_of<QHBoxLayout>(bar.actions, {5, 0, 5, 0});
    actions_layout->setSpacing(10);
    bar.status_pill = make_label(bar.actions, "status_pill", FONT_SANS_BOLD);
    bar.lang_button = make_button(bar.actions, "lang_btn", FONT_SANS_BOLD);
    bar.theme_button = make_button(bar.actions, "theme_btn", FONT_SANS);
    for (QWidget* w : {static_cast<QWidget*>(bar.status_pill), static_cast<QWidget*>(bar.lang_button),
                       static_cast<QWidget*>(bar.theme_button)})
        actions_layout->addWidget(w, 0, Qt::AlignVCenter);
    return bar;
}

void HeaderBar::add_looks(WindowStyler& styler) const {
    styler.add({frame, "bg_card", nullptr, "border"});
    styler.add({brand, "bg_card"});
    styler.add({actions, "bg_card"});
    styler.add({brand_icon, "bg_card", "text_main"});
    styler.add({brand_title, "bg_card", "text_main"});
    styler.add(
        {brand_badge, "bg_subtle", "text_muted", "border", nullptr, nullptr, QStringLiteral("1px 6px")});
    styler.add({brand_desc, "bg_card", "text_muted"});
    styler.add({status_pill, "pill_green_bg", "pill_green_fg", "pill_green_border", nullptr, nullptr,
                QStringLiteral("4px 10px")});
    styler.add({lang_button, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
                "btn_secondary_fg", QStringLiteral("4px 8px")});
    styler.add({theme_button, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
                "btn_secondary_fg", QStringLiteral("4px 10px")});
}

void HeaderBar::show_texts(const TextTable& texts, std::string_view current_theme) const {
    brand_desc->setText(text_for(texts, "brand_desc"));
    status_pill->setText(text_for(texts, "status"));
    lang_button->setText(text_for(texts, "lang_btn"));
    show_theme_choice(texts, current_theme);
}

void HeaderBar::show_theme_choice(const TextTable& texts, std::string_view current_theme) const {
    theme_button->setText(text_for(texts, current_theme == "dark" ? "theme_light" : "theme_dark"));
}

}  // namespace vyrel::gui
