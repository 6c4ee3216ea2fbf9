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

}  // namespace vyrel
