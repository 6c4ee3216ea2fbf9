#include "base/system_texts.hpp"

namespace vyrel {
namespace {

struct TunnelStatusEntry {
    TunnelStatus status;
    std::string_view name;
    std::string_view turkish;
    std::string_view english;
};

// One row per status, in the enum's order.
constexpr std::array<TunnelStatusEntry, ALL_TUNNEL_STATUSES.size()> TUNNEL_STATUS_TEXTS{{
    {TunnelStatus::off, "off", "Kapalı", "Off"},
    {TunnelStatus::downloading, "downloading", "Cloudflare Tunnel indiriliyor...",
     "Downloading Cloudflare Tunnel..."},
    {TunnelStatus::downloaded, "downloaded", "İndirme tamamlandı.", "Download complete."},
    {TunnelStatus::download_failed, "download_failed", "İndirme hatası: ", "Download error: "},
    {TunnelStatus::not_downloaded, "not_downloaded", "Cloudflare indirilemedi.",
     "Could not download Cloudflare."},
    {TunnelStatus::launching, "launching", "Tünel başlatılıyor...", "Starting tunnel..."},
    {TunnelStatus::active, "active", "Aktif: ", "Active: "},
    {TunnelStatus::failed, "failed", "Tünel hatası: ", "Tunnel error: "},
}};

constexpr bool rows_in_enum_order() {
    for (std::size_t i = 0; i < TUNNEL_STATUS_TEXTS.size(); ++i) {
        if (static_cast<std::size_t>(ALL_TUNNEL_STATUSES[i]) != i) return false;
        if (TUNNEL_STATUS_TEXTS[i].status != ALL_TUNNEL_STATUSES[i]) return false;
    }
    return true;
}
static_assert(rows_in_enum_order(), "a status is looked up by its place in the table");

const TunnelStatusEntry& entry_of(TunnelStatus status) {
    return TUNNEL_STATUS_TEXTS.at(static_cast<std::size_t>(status));
}

}  // namespace

std::string_view tunnel_status_name(TunnelStatus status) { return entry_of(status).name; }

std::string_view tunnel_status_words(TunnelStatus status, TextLanguage language) {
    const auto& entry = entry_of(status);
    return language == TextLanguage::english ? entry.english : entry.turkish;
}

std::string tunnel_status_text(TunnelStatus status, std::string_view detail, TextLanguage language) {
    std::string text(tunnel_status_words(status, language));
    text += detail;
    return text;
}

std::string start_banner(std::string_view local_url, std::string_view save_folder) {
    const std::string rule(50, '=');
    return rule +
           "\n  Vyrel - iPhone Dosya Aktarımı Başlatıldı!\n  Yerel Ağ Adresi : " + std::string(local_url) +
           "\n  Kayıt Klasörü   : " + std::string(save_folder) + "\n" + rule;
}

std::string firewall_blocking_line(std::string_view profiles) {
    return "Windows Güvenlik Duvarı bu ağda (" + std::string(profiles) +
           ") Vyrel'e gelen bağlantılara izin vermiyor; telefonlar bu bilgisayara ulaşamaz. "
           "Windows Firewall does not let incoming connections reach Vyrel on this network: phones "
           "cannot reach this PC.";
}

std::string category_label(std::string_view category) {
    if (category == "photo") return "📸 Fotoğraf";
    if (category == "video") return "🎬 Video";
    if (category == "document") return "📄 Belge";
    if (category == "audio") return "🎵 Ses";
    if (category == "archive") return "📦 Arşiv";
    return "📁 Dosya";
}

std::string file_received_title(std::string_view category, std::string_view size_text) {
    return category_label(category) + " Alındı! (" + std::string(size_text) + ")";
}

std::string file_received_message(std::string_view name) {
    return std::string(name) + " başarıyla bilgisayara aktarıldı.";
}

std::string upload_success_message(std::size_t saved_files) {
    return std::to_string(saved_files) + " dosya başarıyla bilgisayara kaydedildi.";
}

std::string save_failed_text(std::string_view file, std::string_view reason) {
    return std::string(file) + " kaydedilemedi: " + std::string(reason);
}

std::string no_space_text(std::string_view needed, std::string_view available, std::string_view margin) {
    const std::string n(needed);
    const std::string a(available);
    const std::string m(margin);
    return "Bilgisayarda yeterli boş alan yok: " + n + " gerekli, " + a + " boş, " + m +
           " boş kalmalı. / Not enough free space on the PC: " + n + " needed, " + a + " free, " + m +
           " must stay free.";
}

std::string no_space_short_text(std::string_view needed) {
    return "Bilgisayarda yeterli boş alan yok: " + std::string(needed) + " gerekli.";
}

}  // namespace vyrel
