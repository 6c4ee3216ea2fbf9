#pragma once
// The program's own words outside the window (whose words are in gui/theme.cpp): console lines,
// toasts, status texts and the texts of replies. Someone translating or checking a text finds it
// here; the code that uses a text names it.
#include <array>
#include <string>
#include <string_view>

namespace vyrel {

enum class TextLanguage { turkish, english };

// What the public tunnel's status says. Each has a text in both languages; `failed` and
// `download_failed` take the reason after their words, `active` the public URL.
enum class TunnelStatus {
    off,
    downloading,
    downloaded,
    download_failed,
    not_downloaded,  // a start gave up: no cloudflared to be had
    launching,       // from launching the child until its public URL is known
    active,
    failed,  // launching the child or reading its output failed
};

inline constexpr std::array ALL_TUNNEL_STATUSES{
    TunnelStatus::off,
    TunnelStatus::downloading,
    TunnelStatus::downloaded,
    TunnelStatus::download_failed,
    TunnelStatus::not_downloaded,
    TunnelStatus::launching,
    TunnelStatus::active,
    TunnelStatus::failed,
};

// The status's name on the live channel: "off", "downloading", ..., as in the enum.
std::string_view tunnel_status_name(TunnelStatus status);
// The words of a status before its detail (the reason or the URL; none for the others).
std::string_view tunnel_status_words(TunnelStatus status, TextLanguage language);
// The status as users read it: its words and its detail.
std::string tunnel_status_text(TunnelStatus status, std::string_view detail,
                               TextLanguage language = TextLanguage::turkish);

// The status a page is told when it has asked for a start, before the tunnel has said anything.
inline constexpr std::string_view TUNNEL_START_REQUESTED = "Başlatılıyor...";

}  // namespace vyrel
