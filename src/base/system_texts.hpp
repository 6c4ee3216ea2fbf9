#pragma once
// The program's own words outside the window (whose words are in gui/theme.cpp): console lines,
// toasts, status texts and the texts of replies. Someone translating or checking a text finds it
// here; the code that uses a text names it.
#include <array>
#include <cstddef>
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
// The console line of a start that has to fetch cloudflared first.
inline constexpr std::string_view CLOUDFLARED_MISSING_LINE =
    "cloudflared.exe bulunamadı, otomatik indiriliyor...";

// ---- The console ----

// The start banner between its two rules.
std::string start_banner(std::string_view local_url, std::string_view save_folder);
inline constexpr std::string_view HEADLESS_LINE =
    "Başsız (headless) modda çalışıyor. Durdurmak için Ctrl+C'ye basın.";
inline constexpr std::string_view CLOSING_LINE = "Kapatılıyor...";
// Windows' firewall keeps phones out on the networks of these profiles.
inline constexpr std::string_view FIREWALL_TAG = "Güvenlik Duvarı";
inline constexpr std::string_view FIREWALL_DOMAIN_PROFILE = "Etki alanı / Domain";
inline constexpr std::string_view FIREWALL_PRIVATE_PROFILE = "Özel / Private";
inline constexpr std::string_view FIREWALL_PUBLIC_PROFILE = "Genel / Public";
std::string firewall_blocking_line(std::string_view profiles);

// ---- Toasts ----

inline constexpr std::string_view BACKGROUND_TOAST_TITLE = "Vyrel Arka Planda Aktif";
inline constexpr std::string_view BACKGROUND_TOAST_MESSAGE =
    "iPhone'dan dosya aktarımlarını almaya devam ediyor. Açmak için tepsiyi kullanın.";
inline constexpr std::string_view OPEN_FOLDER_LABEL = "📁 Klasörü Aç";
inline constexpr std::string_view TEXT_RECEIVED_TITLE = "Metin alındı";
// A received file's category in a toast: "📸 Fotoğraf", "🎬 Video", ...; "📁 Dosya" for anything else.
std::string category_label(std::string_view category);
std::string file_received_title(std::string_view category, std::string_view size_text);
std::string file_received_message(std::string_view name);
// The notification the share-sheet shortcut shows once everything is sent.
inline constexpr std::string_view SHORTCUT_DONE_MESSAGE =
    "Seçilen tüm dosyalar bilgisayara kayıpsız aktarıldı! 🎉";

// ---- Replies: Turkish first, then English; the page shows them as they stand ----

std::string upload_success_message(std::size_t saved_files);
// "{file} kaydedilemedi: {reason}", in a failed save's reply and its console line.
std::string save_failed_text(std::string_view file, std::string_view reason);
// The name a file that came without one is saved under.
inline constexpr std::string_view DEFAULT_FILE_NAME = "dosya";
// The reason a visitor who may not see paths is given instead of the one the console gets.
inline constexpr std::string_view SAVE_FAILED_WITHOUT_PATHS =
    "bilgisayar dosyayı yazamadı / the PC could not write the file";
// Not enough free space for an upload session; the sizes as format_size writes them.
std::string no_space_text(std::string_view needed, std::string_view available, std::string_view margin);
std::string no_space_short_text(std::string_view needed);
inline constexpr std::string_view SESSION_NOT_JSON_TEXT =
    "Oturum isteği JSON olmalı (Content-Type: application/json). / "
    "A session request must be JSON (Content-Type: application/json).";

inline constexpr std::string_view MISSING_HOST_TEXT =
    "İstekte Host başlığı yok. / The request has no Host header.";
inline constexpr std::string_view FOREIGN_HOST_TEXT =
    "Bu adres bu bilgisayarın adı değil. / This host name is not one of this PC's names.";
inline constexpr std::string_view FOREIGN_ORIGIN_TEXT =
    "Başka bir sitenin sayfası bu bilgisayarda işlem yapamaz. / "
    "A page from another site cannot act on this PC.";
inline constexpr std::string_view TUNNEL_REFUSAL_TEXT =
    "Bu işlem tünel üzerinden yapılamaz; bilgisayarın kendi ağından deneyin. / "
    "This cannot be done through the public tunnel; use the PC's own network.";

// The refusals of the limits.
inline constexpr std::string_view CONNECTIONS_PER_PEER_TEXT =
    "Bu cihazdan çok fazla bağlantı açık; biraz sonra yeniden deneyin. / "
    "Too many connections from this device; try again shortly.";
inline constexpr std::string_view CONNECTIONS_IN_ALL_TEXT =
    "Bilgisayara şu an çok fazla bağlantı var; biraz sonra yeniden deneyin. / "
    "The PC has too many connections right now; try again shortly.";
inline constexpr std::string_view WEBSOCKETS_PER_PEER_TEXT =
    "Bu cihazdan çok fazla canlı bağlantı açık. / Too many live channels from this device.";
inline constexpr std::string_view WEBSOCKETS_IN_ALL_TEXT =
    "Bilgisayarda çok fazla canlı bağlantı açık. / The PC has too many live channels open.";
inline constexpr std::string_view UPLOADS_PER_PEER_TEXT =
    "Bu cihaz aynı anda çok fazla dosya gönderiyor; diğerleri bitince yeniden deneyin. / "
    "This device is sending too many files at once; try again when the others are done.";
inline constexpr std::string_view UPLOAD_SESSIONS_PER_PEER_TEXT =
    "Bu cihazın çok fazla yarım kalmış gönderimi var; bazıları bitince yeniden deneyin. / "
    "This device has too many unfinished uploads; try again when some are done.";
inline constexpr std::string_view UPLOAD_SESSIONS_IN_ALL_TEXT =
    "Bilgisayarda çok fazla yarım kalmış gönderim var; biraz sonra yeniden deneyin. / "
    "The PC has too many unfinished uploads; try again shortly.";
inline constexpr std::string_view TEXTS_PER_PEER_TEXT =
    "Bu cihaz bir dakikada çok fazla metin gönderdi; biraz sonra yeniden deneyin. / "
    "This device sent too many texts in a minute; try again shortly.";

// The outbox's downloads and the texts.
inline constexpr std::string_view NOT_OFFERED_TEXT =
    "Bu dosya artık paylaşılmıyor. / This file is no longer offered.";
inline constexpr std::string_view FILE_GONE_TEXT =
    "Dosya bilgisayarda artık yok. / The file is no longer on the PC.";
inline constexpr std::string_view FILE_CHANGED_TEXT =
    "Dosya paylaşıldıktan sonra değişti; bilgisayarda yeniden paylaşın. / "
    "The file changed after it was offered; offer it again on the PC.";
inline constexpr std::string_view NOT_IN_FILE_TEXT =
    "İstenen bölüm dosyada yok. / The requested range is not in the file.";
inline constexpr std::string_view TEXT_NOT_JSON_TEXT =
    "Metin Content-Type: application/json; charset=utf-8 olarak gönderilmeli. / "
    "Send the text as Content-Type: application/json; charset=utf-8.";
inline constexpr std::string_view TEXT_NOT_UTF8_TEXT = "Metin UTF-8 olmalı. / The text must be UTF-8.";
inline constexpr std::string_view TEXT_BAD_BODY_TEXT =
    "Gövde {\"text\": \"...\"} biçiminde JSON olmalı. / The body must be JSON of the form {\"text\": "
    "\"...\"}.";
inline constexpr std::string_view TEXT_EMPTY_TEXT = "Metin boş. / The text is empty.";
inline constexpr std::string_view TEXT_TOO_LONG_TEXT =
    "Metin en fazla 64 KiB olabilir. / A text may be at most 64 KiB.";

}  // namespace vyrel
