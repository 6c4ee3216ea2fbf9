#include "gui/phone_card.hpp"

#include <QImage>
#include <QVBoxLayout>

#include "core/qr.hpp"
#include "core/rgb_image.hpp"
#include "gui/widget_factory.hpp"
#include "gui/window_styler.hpp"

namespace vyrel::gui {

QPixmap qr_pixmap(const std::string& target) {
    const RgbImage scaled = resize_lanczos3(generate_qr_code_image(target), QR_SIZE, QR_SIZE);
    const QImage image(scaled.pixels.data(), scaled.width, scaled.height, scaled.width * 3,
                       QImage::Format_RGB888);
    return QPixmap::fromImage(image.copy());
}

PhoneCard PhoneCard::build(QWidget* parent) {
    PhoneCard c;
    c.card = make_frame(parent, "left_card");
    c.card->setFixedWidth(LEFT_CARD_WIDTH);
    c.card->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    auto* layout = layout_of<QVBoxLayout>(c.card, {18, 18, 18, 18});

    c.title = make_label(c.card, "left_title", FONT_TITLE);
    c.desc = make_label(c.card, "left_desc", FONT_SANS_SMALL);
    c.desc->setMinimumWidth(1);
    layout->addWidget(c.title, 0, Qt::AlignLeft);
    layout->addSpacing(2);
    layout->addWidget(c.desc, 0, Qt::AlignLeft);
    layout->addSpacing(10 + 4);

    c.qr_box = make_frame(c.card, "qr_box");
    c.qr_box->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* qr_layout = layout_of<QVBoxLayout>(c.qr_box, {8, 8, 8, 8});
    c.qr_label = make<QLabel>(c.qr_box, "qr_label");
    c.qr_label->setFixedSize(QR_SIZE, QR_SIZE);
    qr_layout->addWidget(c.qr_label);
    layout->addWidget(c.qr_box, 0, Qt::AlignHCenter);
    layout->addSpacing(4 + 10);

    c.ip_pill = make_label(c.card, "ip_pill", FONT_MONO);
    c.ip_pill->setMinimumWidth(1);
    layout->addWidget(c.ip_pill);
    layout->addSpacing(14);
    c.firewall_hint = make_label(c.card, "firewall_hint", FONT_SANS_SMALL);
    c.firewall_hint->setWordWrap(true);
    c.firewall_hint->setMinimumWidth(1);
    c.firewall_hint->hide();
    layout->addWidget(c.firewall_hint);
    layout->addStretch(1);

    c.buttons = make_frame(c.card, "left_btn_frame");
    layout->addWidget(c.buttons);
    auto* buttons_layout = layout_of<QVBoxLayout>(c.buttons, {0, 3, 0, 3});
    buttons_layout->setSpacing(6);
    c.folder_button = make_button(c.buttons, "btn_open_folder", FONT_SANS_BOLD);
    c.web_button = make_button(c.buttons, "btn_open_web", FONT_SANS);
    c.tunnel_button = make_button(c.buttons, "tunnel_btn", FONT_SANS);
    for (QPushButton* b : {c.folder_button, c.web_button, c.tunnel_button}) buttons_layout->addWidget(b);
    return c;
}

void PhoneCard::add_looks(WindowStyler& styler) const {
    styler.add({card, "bg_card", nullptr, "border"});
    styler.add({title, "bg_card", "text_main"});
    styler.add({desc, "bg_card", "text_muted"});
    styler.add({qr_box, QR_BACKGROUND.data(), nullptr, "border"});
    styler.add({qr_label, QR_BACKGROUND.data()});
    styler.add({ip_pill, "bg_subtle", "text_muted", "border", nullptr, nullptr, QStringLiteral("4px 8px")});
    styler.add(
        {firewall_hint, "bg_subtle", "text_main", "border", nullptr, nullptr, QStringLiteral("6px 8px")});
    styler.add({buttons, "bg_card"});
    styler.add({folder_button, "btn_primary_bg", "btn_primary_fg", nullptr, "btn_primary_hover",
                "btn_primary_fg", QStringLiteral("7px 0px")});
    styler.add({web_button, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
                "btn_secondary_fg", QStringLiteral("6px 0px")});
    styler.add({tunnel_button, "btn_secondary_bg", "btn_secondary_fg", nullptr, "btn_secondary_hover",
                "btn_secondary_fg", QStringLiteral("6px 0px")});
}

void PhoneCard::show_texts(const TextTable& texts, const QString& address) const {
    title->setText(text_for(texts, "left_title"));
    desc->setText(text_for(texts, "left_desc"));
    ip_pill->setText(text_for(texts, "ip_prefix") + address);
    firewall_hint->setText(text_for(texts, "firewall_hint"));
    folder_button->setText(text_for(texts, "btn_folder"));
    web_button->setText(text_for(texts, "btn_web"));
}

void PhoneCard::show_firewall_hint(bool shown) const { firewall_hint->setVisible(shown); }

void PhoneCard::show_tunnel(TunnelPhase phase, const TextTable& texts) const {
    const char* key = phase == TunnelPhase::off      ? "btn_tunnel_start"
                      : phase == TunnelPhase::active ? "btn_tunnel_stop"
                                                     : "btn_tunnel_loading";
    show_tunnel_button_(key, phase, texts);
}

void PhoneCard::show_tunnel_choice(TunnelPhase phase, const TextTable& texts) const {
    const bool running = phase == TunnelPhase::waiting_for_url || phase == TunnelPhase::active;
    show_tunnel_button_(running ? "btn_tunnel_stop" : "btn_tunnel_start", phase, texts);
}

void PhoneCard::show_tunnel_button_(const char* key, TunnelPhase phase, const TextTable& texts) const {
    tunnel_button->setText(text_for(texts, key));
    // One start at a time: the button waits while the tunnel finds, fetches or launches cloudflared.
    // Once the child runs a press stops it, also before its address has come: a child that never
    // prints one must not leave the button dead.
    tunnel_button->setEnabled(phase != TunnelPhase::starting);
}

}  // namespace vyrel::gui
