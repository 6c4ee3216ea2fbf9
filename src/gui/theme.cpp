#include "gui/theme.hpp"

#include <QFontDatabase>
#include <QFontInfo>
#include <QStringList>
#include <stdexcept>
#include <string>

namespace vyrel::gui {

template <std::size_t N>
std::string_view KeyedTable<N>::at(std::string_view key) const {
    for (const auto& entry : entries)
        if (entry.key == key) return entry.value;
    throw std::out_of_range("no table entry \"" + std::string(key) + "\"");
}

template struct KeyedTable<PALETTE_KEYS>;
template struct KeyedTable<TEXT_KEYS>;

// clang-format off
const std::array<NamedPalette, 2> THEMES{{
    {"light", Palette{{{
        {"name", "light"},
        {"bg_page", "#f8f9fa"},
        {"bg_card", "#ffffff"},
        {"bg_subtle", "#f1f5f9"},
        {"border", "#e2e8f0"},
        {"text_main", "#0f172a"},
        {"text_muted", "#64748b"},
        {"text_dim", "#94a3b8"},
        {"btn_primary_bg", "#0f172a"},
        {"btn_primary_fg", "#ffffff"},
        {"btn_primary_hover", "#1e293b"},
        {"btn_secondary_bg", "#f1f5f9"},
        {"btn_secondary_fg", "#0f172a"},
        {"btn_secondary_hover", "#e2e8f0"},
        {"pill_green_bg", "#dcfce7"},
        {"pill_green_fg", "#15803d"},
        {"pill_green_border", "#86efac"},
        {"pill_gray_bg", "#f1f5f9"},
        {"pill_gray_fg", "#475569"},
        {"pill_gray_border", "#cbd5e1"},
        {"tree_bg", "#ffffff"},
        {"tree_fg", "#0f172a"},
        {"tree_heading_bg", "#f8fafc"},
        {"tree_heading_fg", "#0f172a"},
        {"tree_selected_bg", "#e2e8f0"},
        {"tree_selected_fg", "#0f172a"},
    }}}},
    {"dark", Palette{{{
        {"name", "dark"},
        {"bg_page", "#09090b"},
        {"bg_card", "#141417"},
        {"bg_subtle", "#1c1c21"},
        {"border", "#27272a"},
        {"text_main", "#fafafa"},
        {"text_muted", "#a1a1aa"},
        {"text_dim", "#71717a"},
        {"btn_primary_bg", "#ffffff"},
        {"btn_primary_fg", "#09090b"},
        {"btn_primary_hover", "#e4e4e7"},
        {"btn_secondary_bg", "#27272a"},
        {"btn_secondary_fg", "#fafafa"},
        {"btn_secondary_hover", "#3f3f46"},
        {"pill_green_bg", "#064e3b"},
        {"pill_green_fg", "#a7f3d0"},
        {"pill_green_border", "#047857"},
        {"pill_gray_bg", "#27272a"},
        {"pill_gray_fg", "#d4d4d8"},
        {"pill_gray_border", "#3f3f46"},
        {"tree_bg", "#141417"},
        {"tree_fg", "#fafafa"},
        {"tree_heading_bg", "#1c1c21"},
        {"tree_heading_fg", "#fafafa"},
        {"tree_selected_bg", "#27272a"},
        {"tree_selected_fg", "#fafafa"},
    }}}},
}};

const std::array<NamedTextTable, 2> LANGUAGES{{
    {"tr", TextTable{{{
        {"title", "Vyrel — Kayıpsız Dosya Aktarımı"},
        {"brand_desc", "•  iPhone & PC Kayıpsız Dosya Aktarımı"},
        {"status", "● Aktif & Dinleniyor"},
        {"theme_dark", "🌙 Koyu Tema"},
        {"theme_light", "\u2600\uFE0F Aydınlık Tema"},
        {"lang_btn", "🌐 EN"},
        {"left_title", "Cihaz Bağlantısı"},
        {"left_desc", "iPhone kameranızla veya tarayıcınızla okutun"},
        {"ip_prefix", "Yerel Ağ: "},
        {"btn_folder", "📁 İndirilenler Klasörünü Aç"},
        {"btn_web", "🌐 Web Panelini Aç (Tarayıcı)"},
        {"btn_tunnel_start", "⚡ Dış Ağ Tüneli Başlat"},
        {"btn_tunnel_stop", "⚡ Tüneli Kapat"},
        {"btn_tunnel_loading", "⏳ Başlatılıyor..."},
        {"right_title", "Aktarım Geçmişi"},
        {"right_desc", "Sıfır kalite kaybıyla doğrudan İndirilenler\\Vyrel klasörüne kaydedilir"},
        {"file_count", "dosya"},
        {"col_name", "Dosya Adı"},
        {"col_size", "Boyut"},
        {"col_time", "Tarih / Saat"},
        {"col_speed", "Aktarım Hızı"},
        {"hint", "💡 Listeden herhangi bir dosyaya çift tıklayarak klasörde açabilirsiniz."},
        {"unknown_file", "Bilinmeyen"},
        {"firewall_hint", "⚠ Windows Güvenlik Duvarı bu ağda gelen bağlantılara izin vermiyor: telefonlar bu bilgisayara ulaşamaz."},
        {"start_failed_title", "Vyrel — Başlatılamadı"},
        {"port_taken_text", "%1 numaralı port başka bir program tarafından kullanılıyor; Vyrel bu portu dinleyemiyor.\n\nBaşka bir port seçmek için Vyrel'i --port ile başlatın, örneğin:\nvyrel --port %2"},
        {"listen_failed_text", "Vyrel %1 numaralı portu dinleyemiyor: %2\n\nBaşka bir port seçmek için Vyrel'i --port ile başlatın, örneğin:\nvyrel --port %3"},
        {"headless_running_text", "Vyrel bu klasörden zaten penceresiz (headless) çalışıyor: port %1, kayıt klasörü %2.\n\nPencereyle başlatmak için önce onu durdurun (konsolunda Ctrl+C)."},
        {"page_sharing", "🔁 Telefon ↔ PC"},
        {"page_history", "📋 Geçmiş"},
        {"outbox_title", "Bilgisayardan"},
        {"outbox_desc", "Telefona göndermek istediğiniz dosyaları bu pencereye bırakın."},
        {"btn_send_files", "Telefona gönder…"},
        {"btn_remove_offer", "Kaldır"},
        {"pc_text_placeholder", "Telefona metin veya bağlantı…"},
        {"btn_send_text", "Gönder"},
        {"texts_title", "Metinler"},
        {"btn_copy_text", "Kopyala"},
        {"btn_open_link", "Aç"},
        {"folder_refused", "Klasörler gönderilemez (%1); içindeki dosyaları bırakın."},
        {"offer_refused", "Okunamadı: %1"},
        {"outbox_full", "Liste dolu (%1 dosya); önce birkaçını kaldırın."},
        {"text_sent", "Metin açık sayfalara gönderildi."},
        {"text_too_long", "Metin en fazla 64 KiB olabilir."},
        {"text_copied", "Panoya kopyalandı."},
        {"pick_files_title", "Telefona gönderilecek dosyalar"},
    }}}},
    {"en", TextTable{{{
        {"title", "Vyrel — Lossless File Transfer"},
        {"brand_desc", "•  Lossless Transfer for iPhone & PC"},
        {"status", "● Active & Listening"},
        {"theme_dark", "🌙 Dark Mode"},
        {"theme_light", "\u2600\uFE0F Light Mode"},
        {"lang_btn", "🌐 TR"},
        {"left_title", "Device Connection"},
        {"left_desc", "Scan with iPhone camera or browser"},
        {"ip_prefix", "Local Network: "},
        {"btn_folder", "📁 Open Downloads Folder"},
        {"btn_web", "🌐 Open Web Panel (Browser)"},
        {"btn_tunnel_start", "⚡ Start Public Tunnel"},
        {"btn_tunnel_stop", "⚡ Stop Tunnel"},
        {"btn_tunnel_loading", "⏳ Starting..."},
        {"right_title", "Transfer History"},
        {"right_desc", "Saved directly to Downloads\\Vyrel with zero quality loss"},
        {"file_count", "files"},
        {"col_name", "File Name"},
        {"col_size", "Size"},
        {"col_time", "Date / Time"},
        {"col_speed", "Transfer Speed"},
        {"hint", "💡 Double-click any file in the list to open in folder."},
        {"unknown_file", "Unknown"},
        {"firewall_hint", "⚠ Windows Firewall blocks incoming connections on this network: phones cannot reach this PC."},
        {"start_failed_title", "Vyrel — Cannot start"},
        {"port_taken_text", "Port %1 is in use by another program, so Vyrel cannot listen on it.\n\nTo choose another port, start Vyrel with --port, for example:\nvyrel --port %2"},
        {"listen_failed_text", "Vyrel cannot listen on port %1: %2\n\nTo choose another port, start Vyrel with --port, for example:\nvyrel --port %3"},
        {"headless_running_text", "Vyrel already runs from this folder without a window (headless): port %1, saving to %2.\n\nTo start it with a window, stop that one first (Ctrl+C in its console)."},
        {"page_sharing", "🔁 Phone ↔ PC"},
        {"page_history", "📋 History"},
        {"outbox_title", "From the PC"},
        {"outbox_desc", "Drop the files you want on the phone onto this window."},
        {"btn_send_files", "Send to phone…"},
        {"btn_remove_offer", "Remove"},
        {"pc_text_placeholder", "Text or link for the phone…"},
        {"btn_send_text", "Send"},
        {"texts_title", "Texts"},
        {"btn_copy_text", "Copy"},
        {"btn_open_link", "Open"},
        {"folder_refused", "Folders cannot be sent (%1); drop the files in them."},
        {"offer_refused", "Cannot be read: %1"},
        {"outbox_full", "The list is full (%1 files); remove some first."},
        {"text_sent", "Text sent to the open pages."},
        {"text_too_long", "A text may be at most 64 KiB."},
        {"text_copied", "Copied to the clipboard."},
        {"pick_files_title", "Files to send to the phone"},
    }}}},
}};
// clang-format on

const Palette& theme(std::string_view name) {
    for (const auto& entry : THEMES)
        if (entry.name == name) return entry.palette;
    throw std::out_of_range("no palette \"" + std::string(name) + "\"");
}

const TextTable& language(std::string_view code) {
    for (const auto& entry : LANGUAGES)
        if (entry.code == code) return entry.texts;
    throw std::out_of_range("no text table \"" + std::string(code) + "\"");
}

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString text_for(const TextTable& texts, std::string_view key) { return qt_text(texts.at(key)); }

namespace {

// The first colour-emoji family this machine has; Qt's own fallback would otherwise pick any font
// with the glyph, often a monochrome one.
QStringList emoji_families() {
    QStringList found;
    for (const char* family :
         {"Segoe UI Emoji", "Noto Color Emoji", "Apple Color Emoji", "Twitter Color Emoji"}) {
        if (QFontDatabase::hasFamily(QString::fromLatin1(family))) found << QString::fromLatin1(family);
    }
    return found;
}

// The family the platform really draws for its own sans or fixed font. The system font often names
// an alias ("Sans Serif") that is no family of its own; asking what it resolved to gives one, so
// that the emoji family further down the list is never used for plain letters, digits or blanks.
QString platform_family(QFontDatabase::SystemFont which) {
    return QFontInfo(QFontDatabase::systemFont(which)).family();
}

}  // namespace

QFont make_font(const FontSpec& choice) {
    const QString wanted = qt_text(choice.family);
    QStringList families{wanted};
    if (!QFontDatabase::hasFamily(wanted)) {
        switch (choice.kind) {
            case FontKind::sans:
                families << platform_family(QFontDatabase::GeneralFont);
                break;
            case FontKind::mono:
                families << platform_family(QFontDatabase::FixedFont);
                break;
            case FontKind::emoji:
                break;
        }
    }
    families << emoji_families();
    families.removeDuplicates();

    QFont font;
    font.setFamilies(families);
    // Segoe UI is a narrow face, and the usual stand-in (DejaVu Sans) is about a fifth wider: at
    // Segoe UI's sizes the texts would no longer fit where they belong (the list's headings among
    // them). The stand-in's semi-condensed face comes close to Segoe UI's width.
    if (choice.kind == FontKind::sans && !QFontDatabase::hasFamily(wanted))
        font.setStretch(QFont::SemiCondensed);
    font.setPointSize(choice.point_size);
    font.setWeight(choice.bold ? QFont::Bold : QFont::Normal);
    font.setStyleHint(choice.kind == FontKind::mono ? QFont::Monospace : QFont::SansSerif);
    return font;
}

}  // namespace vyrel::gui
