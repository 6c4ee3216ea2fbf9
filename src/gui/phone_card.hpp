#pragma once
// The left card: how a phone reaches this PC (the QR code and the address), and the buttons for the
// save folder, the web page and the public tunnel.
#include <QPixmap>
#include <QString>
#include <string>

#include "core/tunnel.hpp"
#include "gui/theme.hpp"

class QFrame;
class QLabel;
class QPushButton;
class QWidget;

namespace vyrel::gui {

class WindowStyler;

inline constexpr int LEFT_CARD_WIDTH = 320;
inline constexpr int QR_SIZE = 150;

// The QR code of `target`, QR_SIZE pixels square. Throws when the text is too long for a code.
QPixmap qr_pixmap(const std::string& target);

struct PhoneCard {
    // Builds the card inside `parent`; the caller places `card`.
    static PhoneCard build(QWidget* parent);
    void add_looks(WindowStyler& styler) const;
    // `address` is the "{ip}:{port}" shown after the prefix.
    void show_texts(const TextTable& texts, const QString& address) const;
    // The line under the address telling that the firewall turns phones away; hidden until shown.
    void show_firewall_hint(bool shown) const;
    // The tunnel button for the tunnel's phase: start when off, the loading text while it starts and
    // while its child waits for the public address, stop once the address is known.
    void show_tunnel(TunnelPhase phase, const TextTable& texts) const;
    // The tunnel button after a language switch: what a press does now, stop while the child runs
    // (also before its address has come), else start.
    void show_tunnel_choice(TunnelPhase phase, const TextTable& texts) const;

    QFrame* card = nullptr;
    QLabel* title = nullptr;
    QLabel* desc = nullptr;
    QFrame* qr_box = nullptr;
    QLabel* qr_label = nullptr;
    QLabel* ip_pill = nullptr;
    QLabel* firewall_hint = nullptr;
    QFrame* buttons = nullptr;
    QPushButton* folder_button = nullptr;
    QPushButton* web_button = nullptr;
    QPushButton* tunnel_button = nullptr;

  private:
    void show_tunnel_button_(const char* key, TunnelPhase phase, const TextTable& texts) const;
};

}  // namespace vyrel::gui
