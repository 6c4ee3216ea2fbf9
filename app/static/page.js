// Made by scripts/bundle-page.mjs from the page's modules in app/static/js, their source: edit them and
// run it again (a test fails while this file differs from what they make).

// ---- storage.js
// The browser's localStorage, which private browsing may refuse: reads then give null and writes are
// dropped, so whatever depends on it lasts for this visit only.

function readStored(key) {
  try {
    return localStorage.getItem(key);
  } catch (_) {
    return null;
  }
}

function writeStored(key, value) {
  try {
    localStorage.setItem(key, value);
  } catch (_) {
    // Nothing else changes; the value is simply not kept.
  }
}

// ---- texts.js
// Every text the page shows, in Turkish and English. Where the desktop window has the same text, the
// words are the window's. A text with a count {n} may have a "_one" form for n = 1 (English nouns;
// Turkish keeps the noun singular after a number).
const TEXTS = {
  tr: {
    title: "Vyrel — Kayıpsız Dosya Aktarımı",
    brand_tagline: "iPhone & PC Kayıpsız Dosya Aktarımı",
    lang_btn: "EN",
    lang_btn_label: "Switch to English",
    send_title: "Bilgisayara gönder",
    live_ok: "● Aktif & Dinleniyor",
    live_wait: "Bağlanıyor…",
    live_lost: "Bağlantı yeniden kuruluyor…",
    ip_prefix: "Yerel Ağ: ",
    pick: "Fotoğraf, video veya dosya seç",
    pick_note: "İstediğiniz kadar, istediğiniz boyutta",
    drop_hint: "…ya da dosyaları bu sayfada herhangi bir yere bırakın",
    drop_now: "Bırakın, bilgisayara gönderilsin",
    heic_hint: "iPhone: Fotoğraflar’dan seçilen HEIC fotoğrafları Safari JPEG kopyası olarak verir. Orijinal dosya için seçimde “Dosyalar”a dokunun.",
    keep_open_hint: "Gönderim bitene kadar bu sayfayı açık tutun.",
    transfers_title: "Gönderiliyor",
    transfers_done_title: "Gönderim",
    transfers_paused_title: "Yarıda kaldı",
    retry_all: "Tümünü yeniden dene",
    cancel_all: "Tümünü iptal et",
    skipped_note: "{n} dosya bu sayfadan daha önce kaydedildi; yeniden gönderilmedi.",
    send_anyway: "Yine de gönder",
    link_lost: "Bağlantı bekleniyor…",
    saved_summary: "✓ {n} dosya kaydedildi",
    queued_summary: "… {n} dosya daha sırada",
    show_rows: "Göster",
    hide_rows: "Gizle",
    clear_done: "Bitenleri temizle",
    overall_progress: "{done} / {total} dosya · {sent} / {size}",
    overall_speed: " · {speed}",
    overall_eta: " · ~{eta}",
    overall_done: "✓ {n} dosya bilgisayara kaydedildi",
    overall_failed: "{ok} kaydedildi, {failed} gönderilemedi",
    overall_paused: "{n} dosya yarıda kaldı",
    overall_cancelled: "{n} dosya iptal edildi",
    eta_s: "{n}\u00a0sn",
    eta_m: "{n}\u00a0dk",
    eta_h: "{h}\u00a0sa {m}\u00a0dk",
    st_queued: "Sırada",
    st_sending: "{sent} / {size}",
    st_saving: "Bilgisayara yazılıyor…",
    st_waiting: "Bağlantı bekleniyor… {sent} / {size}",
    st_detached: "Duraklatıldı: devam etmek için dosyayı yeniden seçin · {sent} / {size}",
    st_cancelling: "İptal ediliyor…",
    st_cancelled: "İptal edildi",
    st_done: "✓ Kaydedildi · {size}",
    st_done_speed: "✓ Kaydedildi · {size} · {speed}",
    st_done_as: "✓ “{saved}” olarak kaydedildi · {size}",
    cancel: "İptal",
    retry: "Tekrar dene",
    send_again: "Yeniden gönder",
    pick_again: "Yeniden seç",
    dismiss: "Vazgeç",
    row_action_label: "{action}: {name}",
    err_network: "Bağlantı koptu. Wi-Fi’yi ve bilgisayarın açık olduğunu kontrol edip tekrar deneyin.",
    err_http: "Bilgisayar kabul etmedi (HTTP {status}).",
    err_save: "Kaydedilemedi: {reason}",
    err_reply: "Bilgisayardan anlaşılmayan bir yanıt geldi.",
    err_incomplete: "Eksik ulaştı: {got} / {want}. Tekrar deneyin.",
    err_space: "Bilgisayarda bu dosya için yeterli boş alan yok.",
    err_hash: "Veri yolda bozuldu. Tekrar deneyin.",
    err_file: "Dosya okunamadı. Yeniden seçip tekrar deneyin.",
    ann_waiting: "{name}: bağlantı bekleniyor, kaldığı yerden sürecek.",
    err_folder_drop: "Klasörler gönderilemez; içindeki dosyaları seçin.",
    ann_added: "{n} dosya sıraya eklendi.",
    ann_done: "{name} kaydedildi.",
    ann_failed: "{name} gönderilemedi: {reason}",
    ann_cancelled: "{name} iptal edildi.",
    ann_progress: "Genel ilerleme {pct}.",
    ann_all_done: "Tüm dosyalar kaydedildi.",
    right_title: "Aktarım Geçmişi",
    file_count: "{n} dosya",
    received_desc: "Bilgisayara ulaşan dosyalar — başka cihazlardan gelenler de.",
    received_empty: "Henüz dosya yok. Gönderdiğiniz dosyalar burada görünür.",
    unknown_file: "Bilinmeyen",
    this_device: "bu cihaz",
    ann_received: "Yeni dosya: {name}",
    btn_folder: "📁 İndirilenler Klasörünü Aç",
    folder_note: "Klasör bilgisayarın ekranında açılır.",
    folder_opened: "Klasör bilgisayarda açıldı.",
    folder_failed: "Klasör açılamadı.",
    left_title: "Cihaz Bağlantısı",
    info_missing: "Bağlantı bilgileri şu an alınamıyor; dosya göndermek yine de çalışır.",
    device_label: "Bilgisayar",
    ip_label: "Yerel Ağ",
    tunnel_title: "⚡ Dış Ağ Tüneli",
    tunnel_desc: "Evin dışından, internet üzerinden gönderin.",
    tunnel_url_label: "Genel adres",
    tunnel_warning: "Bu adresi bilen herkes bu bilgisayara dosya gönderebilir; işiniz bitince tüneli kapatın.",
    tunnel_loading: "⏳ Başlatılıyor...",
    tunnel_active: "✓ Açık: adres aşağıda",
    tunnel_unavailable: "Tünel şu an kullanılamıyor.",
    tunnel_failed: "Tünel değiştirilemedi. Tekrar deneyin.",
    copy: "Kopyala",
    copied: "Kopyalandı ✓",
    copy_manual: "Seçildi — kopyalamak için basılı tutun",
    offers_title: "Bilgisayardan",
    offers_desc: "Bilgisayarın bu telefona sunduğu dosyalar.",
    offers_empty: "Bilgisayar henüz dosya sunmadı.",
    download: "İndir",
    texts_title: "Metinler",
    text_from_pc: "💻 Bilgisayardan",
    text_from_phone: "📱 {from}",
    pc_text_label: "Metin",
    open_link: "Aç",
    text_label: "Metin veya bağlantı gönder",
    text_placeholder: "Yazın ya da yapıştırın",
    send_text: "Gönder",
    text_sent: "Metin bilgisayara gönderildi",
    err_text_unreachable: "Bilgisayara ulaşılamıyor; metin gönderilmedi.",
    err_text_failed: "Metin gönderilemedi.",
    ann_pc_text: "Bilgisayardan yeni metin",
    shortcut_title: "📲 Kestirmelere Ekle",
    shortcut_desc: "Herhangi bir uygulamada Paylaş menüsünden tek dokunuşla gönderin.",
    shortcut_download: "Kestirmeyi indir",
    shortcut_missing: "Kestirme dosyası şu an hazırlanamıyor; yukarıdaki adımlarla elle kurabilirsiniz.",
    shortcut_step1: "İndirilen “Vyrel_Gonder.shortcut” dosyasını Dosyalar uygulamasında açın ve “Kestirme Ekle”ye dokunun.",
    shortcut_step2: "Sonra bir fotoğrafta ya da dosyada Paylaş’a dokunup “Vyrel_Gonder”i seçin.",
    manual_intro: "iOS 15’ten beri Kestirmeler uygulaması imzasız kestirme dosyalarını kabul etmiyor; aynı kestirmeyi bir dakikada kendiniz kurun:",
    download_summary: "Ya da kestirme dosyasını indirin (iOS 14 ve öncesi)",
    upload_url_label: "Yükleme adresi",
    manual_step1: "Kestirmeler’de + ile yeni bir kestirme açın; ayrıntılarda “Paylaşma Sayfasında Göster”i açın (Share Sheet girdisi).",
    manual_step2: "“Her Birini Tekrarla” (Repeat with Each) eylemini ekleyin; girdisi “Kestirme Girdisi” (Shortcut Input) olsun.",
    manual_step3: "Döngünün içine “URL’nin İçeriğini Al” (Get Contents of URL) ekleyin: URL yukarıdaki adres, Yöntem POST, İstek Gövdesi “Form”, alan adı file, değeri “Tekrarlanan Öge” (Repeat Item), türü Dosya.",
    manual_step4: "Kaydedin. Artık Paylaş menüsünde görünür.",
    leave_warning: "Gönderim sürüyor. Sayfadan çıkarsanız yarım kalır.",
    pct: "%{n}",
  },
  en: {
    title: "Vyrel — Lossless File Transfer",
    brand_tagline: "Lossless Transfer for iPhone & PC",
    lang_btn: "TR",
    lang_btn_label: "Türkçeye geç",
    send_title: "Send to your PC",
    live_ok: "● Active & Listening",
    live_wait: "Connecting…",
    live_lost: "Reconnecting…",
    ip_prefix: "Local Network: ",
    pick: "Choose photos, videos or files",
    pick_note: "As many as you like, any size",
    drop_hint: "…or drop files anywhere on this page",
    drop_now: "Drop to send to your PC",
    heic_hint: "iPhone: Safari hands over HEIC photos picked from Photos as JPEG copies. To keep the original, tap “Files” when choosing.",
    keep_open_hint: "Keep this page open until sending has finished.",
    transfers_title: "Sending",
    transfers_done_title: "Sent",
    transfers_paused_title: "Paused",
    retry_all: "Retry all",
    cancel_all: "Cancel all",
    skipped_note: "{n} files were saved from this page before and were not sent again.",
    skipped_note_one: "1 file was saved from this page before and was not sent again.",
    send_anyway: "Send anyway",
    link_lost: "Waiting for the connection…",
    saved_summary: "✓ {n} files saved",
    saved_summary_one: "✓ 1 file saved",
    queued_summary: "… {n} more files waiting",
    queued_summary_one: "… 1 more file waiting",
    show_rows: "Show",
    hide_rows: "Hide",
    clear_done: "Clear finished",
    overall_progress: "{done} / {total} files · {sent} / {size}",
    overall_progress_one: "{done} / 1 file · {sent} / {size}",
    overall_speed: " · {speed}",
    overall_eta: " · ~{eta}",
    overall_done: "✓ {n} files saved on the PC",
    overall_done_one: "✓ 1 file saved on the PC",
    overall_failed: "{ok} saved, {failed} failed",
    overall_paused: "{n} paused",
    overall_cancelled: "{n} files cancelled",
    overall_cancelled_one: "1 file cancelled",
    eta_s: "{n}\u00a0s",
    eta_m: "{n}\u00a0min",
    eta_h: "{h}\u00a0h {m}\u00a0min",
    st_queued: "Waiting",
    st_sending: "{sent} / {size}",
    st_saving: "Writing to the PC…",
    st_waiting: "Waiting for the connection… {sent} / {size}",
    st_detached: "Paused: pick the file again to resume · {sent} / {size}",
    st_cancelling: "Cancelling…",
    st_cancelled: "Cancelled",
    st_done: "✓ Saved · {size}",
    st_done_speed: "✓ Saved · {size} · {speed}",
    st_done_as: "✓ Saved as “{saved}” · {size}",
    cancel: "Cancel",
    retry: "Retry",
    send_again: "Send again",
    pick_again: "Pick again",
    dismiss: "Dismiss",
    row_action_label: "{action}: {name}",
    err_network: "The connection dropped. Check the Wi-Fi and that the PC is on, then retry.",
    err_http: "The PC refused it (HTTP {status}).",
    err_save: "Could not be saved: {reason}",
    err_reply: "The PC sent a reply this page does not understand.",
    err_incomplete: "Arrived incomplete: {got} of {want}. Please retry.",
    err_space: "The PC does not have enough free space for this file.",
    err_hash: "The data was damaged on the way. Please retry.",
    err_file: "The file could not be read. Pick it again and retry.",
    ann_waiting: "{name}: waiting for the connection; it will carry on where it stopped.",
    err_folder_drop: "Folders cannot be sent; choose the files inside.",
    ann_added: "{n} files added to the queue.",
    ann_added_one: "1 file added to the queue.",
    ann_done: "{name} saved.",
    ann_failed: "{name} failed: {reason}",
    ann_cancelled: "{name} cancelled.",
    ann_progress: "Overall progress {pct}.",
    ann_all_done: "All files saved.",
    right_title: "Transfer History",
    file_count: "{n} files",
    file_count_one: "1 file",
    received_desc: "Files that reached the PC — including those from other devices.",
    received_empty: "No files yet. What you send shows up here.",
    unknown_file: "Unknown",
    this_device: "this device",
    ann_received: "New file: {name}",
    btn_folder: "📁 Open Downloads Folder",
    folder_note: "The folder opens on the PC’s screen.",
    folder_opened: "Folder opened on the PC.",
    folder_failed: "The folder could not be opened.",
    left_title: "Device Connection",
    info_missing: "Connection details are not available right now; sending files still works.",
    device_label: "Computer",
    ip_label: "Local Network",
    tunnel_title: "⚡ Public Tunnel",
    tunnel_desc: "Send from outside your home, over the internet.",
    tunnel_url_label: "Public address",
    tunnel_warning: "Anyone who knows this address can send files to this PC; stop the tunnel when you are done.",
    tunnel_loading: "⏳ Starting...",
    tunnel_active: "✓ On: the address is below",
    tunnel_unavailable: "The tunnel is not available right now.",
    tunnel_failed: "The tunnel could not be switched. Please retry.",
    copy: "Copy",
    copied: "Copied ✓",
    copy_manual: "Selected — press and hold to copy",
    offers_title: "From the PC",
    offers_desc: "Files the PC offers to this phone.",
    offers_empty: "The PC has not offered any files yet.",
    download: "Download",
    texts_title: "Texts",
    text_from_pc: "💻 From the PC",
    text_from_phone: "📱 {from}",
    pc_text_label: "Text",
    open_link: "Open",
    text_label: "Send a text or link",
    text_placeholder: "Type or paste",
    send_text: "Send",
    text_sent: "Text sent to the PC",
    err_text_unreachable: "The PC cannot be reached; the text was not sent.",
    err_text_failed: "The text could not be sent.",
    ann_pc_text: "New text from the PC",
    shortcut_title: "📲 Add to Shortcuts",
    shortcut_desc: "Send with one tap from the Share menu of any app.",
    shortcut_download: "Download the shortcut",
    shortcut_missing: "The shortcut file cannot be made right now; you can build it by hand with the steps above.",
    shortcut_step1: "Open the downloaded “Vyrel_Gonder.shortcut” in the Files app and tap “Add Shortcut”.",
    shortcut_step2: "Then tap Share on any photo or file and choose “Vyrel_Gonder”.",
    manual_intro: "Since iOS 15 the Shortcuts app refuses unsigned shortcut files; build the same shortcut yourself in a minute:",
    download_summary: "Or download the shortcut file (iOS 14 and earlier)",
    upload_url_label: "Upload address",
    manual_step1: "In Shortcuts, tap + for a new shortcut; in its details turn on “Show in Share Sheet” (input from the Share Sheet).",
    manual_step2: "Add the action “Repeat with Each” over the “Shortcut Input”.",
    manual_step3: "Inside the loop add “Get Contents of URL”: URL the address above, Method POST, Request Body “Form”, a field named file of type File set to “Repeat Item”.",
    manual_step4: "Save it. It now shows up in the Share menu.",
    leave_warning: "Files are still being sent. Leaving now stops them.",
    pct: "{n}%",
  },
};

// The words of the tunnel's status in each language, by the status the PC names in its
// "tunnel_state" event; "download_failed" and "failed" are followed by the reason, "active" by the
// public address.
const TUNNEL_STATUS = {
  tr: {
    off: "Kapalı",
    downloading: "Cloudflare Tunnel indiriliyor...",
    downloaded: "İndirme tamamlandı.",
    download_failed: "İndirme hatası: ",
    not_downloaded: "Cloudflare indirilemedi.",
    launching: "Tünel başlatılıyor...",
    active: "Aktif: ",
    failed: "Tünel hatası: ",
  },
  en: {
    off: "Off",
    downloading: "Downloading Cloudflare Tunnel...",
    downloaded: "Download complete.",
    download_failed: "Download error: ",
    not_downloaded: "Could not download Cloudflare.",
    launching: "Starting tunnel...",
    active: "Active: ",
    failed: "Tunnel error: ",
  },
};

// The status's words in `lang`, followed by its detail; empty for a status the page does not know.
function tunnelStatusText(status, detail, lang) {
  const words = (TUNNEL_STATUS[lang] || TUNNEL_STATUS.tr)[status];
  return words === undefined ? "" : words + (detail || "");
}

// ---- language.js
// The page's language (Turkish unless the visitor chose English, remembered in storage) and the
// lookup of its texts.

const LANG_KEY = "vyrel.lang";

let lang = "tr";

function language() {
  return lang;
}

// The text `key` in the page's language (Turkish where English lacks it), with {name} filled from vars;
// with vars.n = 1, the key's "_one" form where the language has one.
function t(key, vars) {
  return textIn(lang, key, vars);
}

function textIn(language, key, vars) {
  const texts = TEXTS[language];
  let text = vars && vars.n === 1 && texts[`${key}_one`] !== undefined ? texts[`${key}_one`] : texts[key];
  if (text === undefined) text = TEXTS.tr[key];
  if (text === undefined) return key;
  if (vars) text = text.replace(/\{(\w+)\}/g, (m, name) => (name in vars ? String(vars[name]) : m));
  return text;
}

function pct(n) {
  return t("pct", { n });
}

function loadLanguage() {
  lang = readStored(LANG_KEY) === "en" ? "en" : "tr";
}

function setLanguage(choice) {
  lang = choice === "en" ? "en" : "tr";
  writeStored(LANG_KEY, lang);
}

// The document's own texts: its language, title, every [data-i18n] element and the language button.
function applyLanguage() {
  document.documentElement.lang = lang;
  document.title = t("title");
  for (const node of document.querySelectorAll("[data-i18n]")) {
    node.textContent = t(node.dataset.i18n);
  }
  // Shown: a globe and the other language's code; heard: the code, then what the button does.
  const globe = document.createElement("span");
  globe.setAttribute("aria-hidden", "true");
  globe.textContent = "🌐 ";
  const spoken = document.createElement("span");
  spoken.className = "sr-only";
  spoken.textContent = ` — ${t("lang_btn_label")}`;
  const button = document.getElementById("lang-btn");
  button.replaceChildren(globe, t("lang_btn"), spoken);
  button.setAttribute("lang", lang === "tr" ? "en" : "tr");
}

// ---- dom.js
// The page's elements by their ids, looked up once (modules run after the document is parsed).

const $ = (id) => document.getElementById(id);

const el = {
  langBtn: $("lang-btn"),
  livePill: $("live-pill"),
  liveText: $("live-text"),
  target: $("target"),
  deviceName: $("device-name"),
  targetAddr: $("target-addr"),
  pickBtn: $("pick-btn"),
  fileInput: $("file-input"),
  transfers: $("transfers"),
  transfersTitle: $("transfers-title"),
  transferList: $("transfer-list"),
  skippedNote: $("skipped-note"),
  skippedText: $("skipped-text"),
  sendAnywayBtn: $("send-anyway-btn"),
  overallText: $("overall-text"),
  overallPct: $("overall-pct"),
  overallBar: $("overall-bar"),
  retryAllBtn: $("retry-all-btn"),
  cancelAllBtn: $("cancel-all-btn"),
  clearBtn: $("clear-btn"),
  countBadge: $("count-badge"),
  receivedList: $("received-list"),
  receivedEmpty: $("received-empty"),
  folderBtn: $("folder-btn"),
  folderRow: $("folder-row"),
  infoMissing: $("info-missing"),
  facts: $("facts"),
  factDevice: $("fact-device"),
  factLocal: $("fact-local"),
  tunnel: $("tunnel"),
  tunnelSwitch: $("tunnel-switch"),
  tunnelStatus: $("tunnel-status"),
  tunnelUrlBox: $("tunnel-url-box"),
  tunnelUrl: $("tunnel-url"),
  uploadUrl: $("upload-url"),
  shortcutBtn: $("shortcut-btn"),
  shortcutMsg: $("shortcut-msg"),
  dropOverlay: $("drop-overlay"),
  announcePolite: $("announce-polite"),
  announceAlert: $("announce-alert"),
  toast: $("toast"),
  offersBlock: $("offers-block"),
  offerList: $("offer-list"),
  offersEmpty: $("offers-empty"),
  pcTextsBlock: $("pc-texts-block"),
  pcTextList: $("pc-text-list"),
  textForm: $("text-form"),
  textInput: $("text-input"),
  textSendBtn: $("text-send-btn"),
  textStatus: $("text-status"),
};

// ---- notices.js
// What the page tells the visitor besides its cards: screen-reader announcements and a short toast.

function announce(text, urgent = false) {
  const region = urgent ? el.announceAlert : el.announcePolite;
  // Clearing first makes screen readers repeat a text that happens to be the same as the last one.
  region.textContent = "";
  window.setTimeout(() => {
    region.textContent = text;
  }, 60);
}

let toastTimer = 0;
function showToast(text) {
  el.toast.textContent = text;
  el.toast.hidden = false;
  window.clearTimeout(toastTimer);
  toastTimer = window.setTimeout(() => {
    el.toast.hidden = true;
  }, 2600);
}

// ---- copy_field.js
// The "Copy" buttons beside the tunnel's and the upload's address.

async function copyFrom(input, button) {
  const text = input.value;
  let copied = false;
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      copied = true;
    }
  } catch (_) {
    copied = false;
  }
  if (!copied) {
    // Plain http on the LAN has no clipboard API; a selected field and the old copy command still work.
    input.focus();
    input.select();
    input.setSelectionRange(0, text.length);
    try {
      copied = document.execCommand("copy");
    } catch (_) {
      copied = false;
    }
  }
  const label = copied ? t("copied") : t("copy_manual");
  button.textContent = label;
  announce(label);
  window.setTimeout(() => {
    button.textContent = t("copy");
  }, 2000);
}

// ---- format.js
// Sizes, speeds and remaining times as the page shows them.

function formatSize(n) {
  if (!Number.isFinite(n) || n < 0) n = 0;
  // A no-break space keeps number and unit on one line.
  if (n < 1024) return `${Math.round(n)}\u00a0B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)}\u00a0KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)}\u00a0MB`;
  return `${(n / 1073741824).toFixed(2)}\u00a0GB`;
}

function formatSpeed(bytesPerSecond) {
  return `${(bytesPerSecond / 1048576).toFixed(1)}\u00a0MB/s`;
}

function formatEta(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  if (seconds < 60) return t("eta_s", { n: Math.max(1, Math.round(seconds)) });
  if (seconds < 3600) return t("eta_m", { n: Math.round(seconds / 60) });
  const h = Math.floor(seconds / 3600);
  return t("eta_h", { h, m: Math.round((seconds - h * 3600) / 60) });
}

// A file name as two spans, its start (which may be cut short) and its end with the extension (always
// shown), so that long names that share a start can still be told apart. The name is isolated from the
// text around it (dir="auto": its own first strong letter sets its direction); a name with
// right-to-left letters is never cut in two, since the cut would fall inside a right-to-left run and
// lay its halves out in the wrong order: it is shown whole, cut short at its visual end if need be.
const NAME_END_CHARS = 8;
const EXTENSION_MAX = 10;
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/u;

// Where `name` is cut into its start and its end (an index into its code points; 0: not cut).
function nameCut(name) {
  const chars = Array.from(String(name));
  if (RIGHT_TO_LEFT.test(name)) return 0;
  const dot = chars.lastIndexOf(".");
  const extension = dot > 0 && chars.length - dot <= EXTENSION_MAX ? chars.length - dot : 0;
  let cut = Math.max(0, chars.length - extension - NAME_END_CHARS);
  // A space at the cut goes with the end, which keeps it (a block drops a space at its line's end).
  while (cut > 0 && /\s/.test(chars[cut - 1])) cut -= 1;
  return cut;
}

function fillFileName(node, name) {
  const text = String(name);
  const chars = Array.from(text);
  const cut = nameCut(text);
  const whole = RIGHT_TO_LEFT.test(text);
  const head = document.createElement("span");
  head.className = "fname-head";
  appendBreakable(head, whole ? text : chars.slice(0, cut).join(""));
  const tail = document.createElement("span");
  tail.className = "fname-tail";
  appendBreakable(tail, whole ? "" : chars.slice(cut).join(""));
  node.classList.add("fname");
  node.dir = "auto";
  node.replaceChildren(head, tail);
  node.title = text;
}

// `text` with a line-break opportunity (<wbr>) after each "_", "." and "-" but the dot before the
// extension: where a name without spaces must wrap (a narrow screen, a big zoom), it wraps between its
// parts, "IMG_" and "4501.MOV", and an extension never stands alone on a line.
function appendBreakable(node, text) {
  // (No look-behind in the pattern: Safari before 16.4 cannot parse one, and would drop the script.)
  const parts = text.match(/[^_.-]*[_.-]|[^_.-]+$/g) || [];
  parts.forEach((part, i) => {
    const extension = i === parts.length - 1 && i > 0 && parts[i - 1].endsWith(".");
    if (i && !extension) node.append(document.createElement("wbr"));
    node.append(part);
  });
}

// A name inside a sentence, isolated so that a right-to-left name does not reorder the words around it.
function isolated(name) {
  return `\u2068${name}\u2069`;
}

// ---- connection.js
// Whether the PC can be reached, as the page last heard it: the browser's own online flag, the live
// channel, and the last request that went (or failed to go) through. Any one of them failing means
// "waiting for the connection" at once; the live channel opening or a request answered by the PC
// clears a failed request.

let online = typeof navigator === "undefined" || navigator.onLine !== false;
let channel = "connecting"; // "connecting" (never open yet), "open" or "closed"
let requestFailed = false;
const connectionListeners = [];

// `listener()` runs whenever the answer of `connectionLost()` or `channelState()` may have changed.
function onConnectionChanged(listener) {
  connectionListeners.push(listener);
}

function changed() {
  for (const listener of connectionListeners) listener();
}

function connectionLost() {
  return !online || channel === "closed" || requestFailed;
}

function channelState() {
  return channel;
}

function noteOnline(value) {
  if (online === value) return;
  online = value;
  changed();
}

// The live channel is "open", or "closed" (after it had been open), or still "connecting" (never open).
// Its opening also clears a failed request: the PC is there.
function noteChannel(state) {
  const cleared = state === "open" && requestFailed;
  if (cleared) requestFailed = false;
  if (state === channel && !cleared) return;
  channel = state;
  changed();
}

function noteRequestFailed() {
  if (requestFailed) return;
  requestFailed = true;
  changed();
}

function noteRequestAnswered() {
  if (!requestFailed) return;
  requestFailed = false;
  changed();
}

// ---- requests.js
// Requests to the PC and reading their JSON replies.

// The JSON reply of `path`; a status other than 2xx throws an Error carrying `status`.
// A request that does not reach the PC at all tells the page the connection is gone.
async function getJson(path, options) {
  let reply;
  try {
    reply = await fetch(path, { cache: "no-store", ...options });
  } catch (error) {
    noteRequestFailed();
    throw error;
  }
  noteRequestAnswered();
  if (!reply.ok) {
    const error = new Error(`HTTP ${reply.status}`);
    error.status = reply.status;
    throw error;
  }
  return reply.json();
}

// The JSON body of a fetch reply, or null when it is not JSON.
async function readJson(reply) {
  try {
    return await reply.json();
  } catch (_) {
    return null;
  }
}

// The JSON of a text (an XMLHttpRequest's reply), or null when it is not JSON.
function parseJson(text) {
  try {
    return JSON.parse(text);
  } catch (_) {
    return null;
  }
}

// ---- both_ways.js
// What goes both ways besides uploads: the files the PC offers ("Bilgisayardan", each with an
// "İndir" link), the texts the PC and the phones sent (each with "Kopyala" and, for a link, "Aç"), and
// the text box that sends a text or link to the PC, as pasting text onto the page does. Only the PC's
// own network sees the offers and the texts: through the tunnel the card keeps just the text box. A
// text is shown as text, never as markup, and only an http or https link gets an "Aç".

const SHARED_TEXTS_SHOWN = 20;

let sharedOffers = [];
// Newest first, from the PC and from the phones.
let sharedTexts = [];
// Whether this page may see what the PC offers (not through the tunnel).
let seesShared = false;

// One http:// or https:// address and nothing else, as the PC decides it.
function webLinkOf(text) {
  const trimmed = text.trim();
  if (!/^https?:\/\/[^\s/]/i.test(trimmed) || /[\s\u0000-\u001f\u007f]/.test(trimmed)) return null;
  try {
    const url = new URL(trimmed);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch (_) {
    return null;
  }
}

async function refreshShared() {
  try {
    const [outbox, kept] = await Promise.all([getJson("/api/outbox"), getJson("/api/texts")]);
    seesShared = true;
    sharedOffers = Array.isArray(outbox.files) ? outbox.files : [];
    const all = [...(Array.isArray(kept.from_pc) ? kept.from_pc : []), ...(Array.isArray(kept.from_phones) ? kept.from_phones : [])];
    sharedTexts = all.filter((m) => m && typeof m.text === "string").sort((a, b) => b.time - a.time).slice(0, SHARED_TEXTS_SHOWN);
  } catch (_) {
    // 403 through the tunnel, or the PC out of reach: what was shown stays, the text box works.
  }
  renderShared();
}

// Takes a live event that belongs here; false for any other.
function applySharedEvent(message) {
  if (message.event === "outbox_updated" && message.data && Array.isArray(message.data.files)) {
    seesShared = true;
    sharedOffers = message.data.files;
  } else if ((message.event === "pc_text" || message.event === "text_received") && message.data &&
             typeof message.data.text === "string") {
    seesShared = true;
    sharedTexts = [message.data, ...sharedTexts.filter((m) => m.id !== message.data.id)].slice(0, SHARED_TEXTS_SHOWN);
    if (message.event === "pc_text") announce(t("ann_pc_text"));
  } else {
    return false;
  }
  renderShared();
  return true;
}

function sharedOfferItem(offer) {
  const li = document.createElement("li");
  li.className = "r-item offer";
  li.dataset.id = offer.id;
  const body = document.createElement("span");
  body.className = "r-body";
  const name = document.createElement("span");
  name.className = "r-name";
  name.textContent = offer.name;
  const meta = document.createElement("span");
  meta.className = "r-meta";
  meta.textContent = offer.formatted_size || formatSize(offer.size);
  body.append(name, meta);
  const link = document.createElement("a");
  link.className = "btn btn-small";
  link.href = offer.url;
  link.download = offer.name;
  link.textContent = t("download");
  link.setAttribute("aria-label", `${t("download")}: ${offer.name}`);
  li.append(body, link);
  return li;
}

function sharedTextItem(message) {
  const li = document.createElement("li");
  li.className = "r-item pc-text";
  li.dataset.id = message.id;
  const from = document.createElement("span");
  from.className = "r-meta pc-text-from";
  from.textContent = message.from === "PC" ? t("text_from_pc") : t("text_from_phone", { from: message.from });
  const text = document.createElement("textarea");
  text.className = "pc-text-body";
  text.readOnly = true;
  // Room for a few lines of a phone's width; the field scrolls for more.
  text.rows = Math.min(5, Math.max(2, message.text.split("\n").length + Math.floor(message.text.length / 32)));
  text.value = message.text;  // a field's value: never read as markup
  text.setAttribute("aria-label", t("pc_text_label"));
  const actions = document.createElement("span");
  actions.className = "pc-text-actions";
  const copy = document.createElement("button");
  copy.type = "button";
  copy.className = "btn btn-small";
  copy.textContent = t("copy");
  copy.addEventListener("click", () => copyFrom(text, copy));
  actions.append(copy);
  const link = webLinkOf(message.text);
  if (link) {
    const open = document.createElement("a");
    open.className = "btn btn-small";
    open.href = link;
    open.target = "_blank";
    open.rel = "noopener noreferrer";
    open.textContent = t("open_link");
    actions.append(open);
  }
  li.append(from, text, actions);
  return li;
}

function renderShared() {
  el.offersBlock.hidden = !seesShared;
  el.offerList.replaceChildren(...sharedOffers.map(sharedOfferItem));
  el.offersEmpty.hidden = sharedOffers.length > 0;
  el.pcTextsBlock.hidden = !seesShared || sharedTexts.length === 0;
  el.pcTextList.replaceChildren(...sharedTexts.map(sharedTextItem));
  el.textInput.placeholder = t("text_placeholder");
}

// Sends `text` to the PC; the reply's words when it refuses.
async function sendSharedText(text) {
  let reply;
  try {
    reply = await fetch("/api/text", {
      method: "POST",
      headers: { "Content-Type": "application/json; charset=utf-8" },
      body: JSON.stringify({ text }),
    });
  } catch (_) {
    return t("err_text_unreachable");
  }
  if (reply.ok) return null;
  const body = await readJson(reply);
  return body && typeof body.detail === "string" ? body.detail : t("err_text_failed");
}

async function submitSharedText(text) {
  if (!text.trim()) return false;
  el.textSendBtn.disabled = true;
  const failure = await sendSharedText(text);
  el.textSendBtn.disabled = false;
  const said = failure || t("text_sent");
  el.textStatus.textContent = said;
  announce(said, Boolean(failure));
  if (!failure) showToast(t("text_sent"));
  return !failure;
}

// Text pasted on the page outside a field goes to the PC as a text (files pasted are uploads).
function pastedText(event) {
  const target = event.target;
  if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
  const data = event.clipboardData;
  if (!data || (data.files && data.files.length)) return;
  const text = data.getData("text/plain");
  if (!text || !text.trim()) return;
  event.preventDefault();
  submitSharedText(text);
}

function setupShared() {
  el.textForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (await submitSharedText(el.textInput.value)) el.textInput.value = "";
  });
  document.addEventListener("paste", pastedText);
}

// ---- chunk_slots.js
// The chunk requests on their way, counted across the page, and each transfer's own in
// `item.inflight` (index → entry). SHARED_SLOTS requests at once for any file, and one more kept for
// files of a single chunk, so that a small file never waits behind a big file's chunks.

const SHARED_SLOTS = 3;
const SMALL_FILE_SLOTS = 1;

const inUse = { shared: 0, small: 0 };

function fitsOneChunk(item) {
  return Boolean(item.session) && item.session.chunk_count <= 1;
}

// The slot chunk requests of `item` would take now ("shared" or "small"), or null when none is free.
function freeSlotFor(item) {
  if (inUse.shared < SHARED_SLOTS) return "shared";
  if (fitsOneChunk(item) && inUse.small < SMALL_FILE_SLOTS) return "small";
  return null;
}

// Takes `slot` for chunk `index` of `item`; the entry tracks its request.
function openChunk(item, index, slot) {
  const entry = { index, slot, loaded: 0, xhr: null, ended: false, lost: false, timer: 0 };
  item.inflight.set(index, entry);
  inUse[slot] += 1;
  return entry;
}

// Gives the slot back (once per entry) and stops the entry's stall watch.
function endChunk(item, entry) {
  if (entry.ended) return;
  entry.ended = true;
  window.clearInterval(entry.timer);
  if (item.inflight.get(entry.index) === entry) item.inflight.delete(entry.index);
  inUse[entry.slot] -= 1;
}

// Ends every chunk request of `item` and its pending retry.
function abortChunks(item) {
  for (const entry of [...item.inflight.values()]) {
    endChunk(item, entry);
    if (entry.xhr) entry.xhr.abort();
  }
  window.clearTimeout(item.retryTimer);
  item.retryTimer = 0;
}

// ---- transfers.js
// The transfers on the page, one per picked file, what can be read off one, and the one way its
// state changes (`moveTo`, by the table below).
//
// A transfer's state: "queued" (waiting for its turn), "sending", "saving" (all bytes sent, the PC is
// writing), "waiting" (the connection is gone; it resumes), "detached" (paused by a reload: kept until
// the file is picked again or the user lets it go), "cancelling" (the user cancelled; the PC's answer
// says whether the file was saved first), "done", "failed", or "cancelled" (by the user).

// The states each state may move to. Staying in a state is always allowed (a new attempt of the
// same transfer, a raw upload that replaces a chunked one).
const TRANSITIONS = {
  queued: ["sending", "cancelling", "cancelled"],
  sending: ["saving", "waiting", "cancelling", "cancelled", "done", "failed"],
  saving: ["cancelling", "cancelled", "done", "failed"],
  waiting: ["sending", "cancelling", "cancelled", "done", "failed"],
  detached: ["queued", "cancelling", "done", "failed"],
  cancelling: ["cancelled", "done", "failed"],
  failed: ["queued"],
  cancelled: ["queued"],
  done: [],
};

// The buttons a row offers in each state: [the main one, the second one], as [action, text key]. A
// cancelled row offers to send again with its second button, which sits where no cancel was (at the
// row's start; see style.css), so a second tap on "cancel" never lands on it. Each action is a move
// TRANSITIONS allows from that state.
const ROW_ACTIONS = {
  queued: [["cancel", "cancel"]],
  sending: [["cancel", "cancel"]],
  saving: [["cancel", "cancel"]],
  waiting: [["cancel", "cancel"]],
  detached: [["pick", "pick_again"], ["dismiss", "dismiss"]],
  cancelling: [],
  failed: [["retry", "retry"]],
  cancelled: [null, ["retry", "send_again"]],
  done: [],
};

function canMove(from, to) {
  return from === to || (TRANSITIONS[from] || []).includes(to);
}

// The only place a transfer's state is set. A move the table does not allow is a fault of the page.
function moveTo(item, state) {
  if (!canMove(item.state, state)) throw new Error(`transfer ${item.id}: ${item.state} → ${state} is not a move`);
  item.state = state;
}

const transfers = [];
let nextId = 1;

function fileKey(file) {
  return `${file.name}|${file.size}|${file.lastModified}`;
}

// The key without the date: a phone hands over a fresh copy, with a new date, each time a file is picked.
function nameSizeKey(key) {
  return String(key).replace(/\|[^|]*$/, "");
}

// A transfer with every field it will ever have; `extra` sets some of them (and nothing else).
function newTransfer(file, extra = {}) {
  const item = {
    id: nextId++,
    file,
    key: file ? fileKey(file) : "",
    name: (file && file.name) || t("unknown_file"),
    size: file ? file.size : 0,
    state: "queued",
    // Bytes on their way or confirmed (`loaded`), and the most ever shown, which the bars never go below.
    loaded: 0,
    shown: 0,
    samples: [],
    speed: 0,
    // When the current attempt began and what it started from, for the speed shown once it is done.
    started: 0,
    startLoaded: 0,
    reason: "",
    record: null,
    xhr: null,
    cancelTimer: 0,
    node: null,
    session: null,
    // The PC's chunk size, known from a session of this file (before a reload too).
    chunkSize: 0,
    pending: [],
    inflight: new Map(),
    done: new Set(),
    hashFailures: {},
    attempt: 0,
    restarts: 0,
    retryTimer: 0,
    retryCount: 0,
    // A few accepted chunks' SHA-256 (index → hex), to recognise the same bytes after a reload.
    checks: {},
  };
  for (const [field, value] of Object.entries(extra)) {
    if (!(field in item)) throw new Error(`a transfer has no field "${field}"`);
    item[field] = value;
  }
  // Sealed: a field set anywhere else than here is a TypeError (modules are strict), not a new field.
  return Object.seal(item);
}

// Takes every transfer for which `remove` says true off the list (in place) and returns them.
function removeTransfers(remove) {
  const removed = [];
  let kept = 0;
  for (const item of transfers) {
    if (remove(item)) removed.push(item);
    else transfers[kept++] = item;
  }
  transfers.length = kept;
  return removed;
}

function isActive(item) {
  return item.state === "sending" || item.state === "saving" || item.state === "waiting";
}

// Over, one way or another: nothing more happens unless the user retries.
function isSettled(item) {
  return item.state === "done" || item.state === "failed" || item.state === "cancelled";
}

// On its way, or waiting for its turn or for the PC's answer: what "cancel all" stops.
const BUSY_STATES = new Set(["queued", "sending", "saving", "waiting", "cancelling"]);

function isBusy(item) {
  return BUSY_STATES.has(item.state);
}

function activeCount() {
  return transfers.filter(isActive).length;
}

// Files are still on their way (or waiting for their turn).
function uploading() {
  return transfers.some(isBusy);
}

function chunkLength(item, index) {
  const size = item.session.chunk_size;
  return Math.max(0, Math.min(size, item.size - index * size));
}

// The bytes the PC has confirmed: the whole chunks it holds.
function ackedBytes(item) {
  if (!item.session || !item.session.chunk_size) return item.loaded;
  let bytes = 0;
  for (const index of item.done) bytes += chunkLength(item, index);
  return bytes;
}

// `item.loaded` is set to `bytes`; what the bars show only grows (bytes lost on the way are sent
// again before the bar moves on).
function setLoaded(item, bytes) {
  item.loaded = Math.max(0, Math.min(bytes, item.size));
  if (item.loaded > item.shown) {
    movedBytes += item.loaded - item.shown;
    item.shown = item.loaded;
  }
}

// Every byte the bars have moved on by, over all transfers: the overall speed is read off it.
let movedBytes = 0;

function bytesMoved() {
  return movedBytes;
}

// The transfer starts over from `bytes` (a retry after a cancel, a session the PC forgot): the bar too.
function resetLoaded(item, bytes) {
  item.loaded = Math.max(0, Math.min(bytes, item.size));
  item.shown = item.loaded;
}

// Where a row stands in the list: the ones on their way first, the saved ones last.
const ROW_PLACE = { sending: 0, saving: 0, waiting: 0, cancelling: 0, failed: 1, detached: 2, queued: 3, cancelled: 4, done: 5 };

// The transfers in the order their rows are shown (by place, then in the order they were picked).
function rowOrder(items) {
  return [...items].sort((a, b) => ROW_PLACE[a.state] - ROW_PLACE[b.state] || a.id - b.id);
}

// ---- progress.js
// Speeds, measured over the last few seconds of progress: each transfer's own and the page's over all
// of them (which many small files, each over in a moment, make too).

const SPEED_WINDOW_MS = 3000;
const OVERALL_WINDOW_MS = 5000;

// The speed over the samples (time, bytes) after dropping those older than `windowMs`; 0 until a
// fifth of a second is covered.
function speedOver(samples, now, windowMs) {
  while (samples.length > 2 && now - samples[0].time > windowMs) samples.shift();
  const first = samples[0];
  const last = samples[samples.length - 1];
  const seconds = (last.time - first.time) / 1000;
  return seconds > 0.2 ? Math.max(0, (last.bytes - first.bytes) / seconds) : 0;
}

function startProgress(item) {
  item.samples = [{ time: performance.now(), bytes: item.shown }];
  item.speed = 0;
}

// `item.loaded` moved: a new sample and the speed over the window.
function noteProgress(item) {
  const now = performance.now();
  item.samples.push({ time: now, bytes: item.shown });
  item.speed = speedOver(item.samples, now, SPEED_WINDOW_MS);
}

const overallSamples = [];

// The page's speed over all transfers; called at each render of the overall line.
function overallSpeed() {
  const now = performance.now();
  overallSamples.push({ time: now, bytes: bytesMoved() });
  // A quiet spell ends the window: the speed then falls to nothing rather than lingering.
  const last = overallSamples[overallSamples.length - 2];
  if (last && now - last.time > OVERALL_WINDOW_MS) overallSamples.splice(0, overallSamples.length - 1);
  return speedOver(overallSamples, now, OVERALL_WINDOW_MS);
}

// ---- info.js
// The PC's connection details (/api/info): its name and LAN address on the send card and the
// connection card, and the upload address for the hand-built shortcut.

let info = null;
const infoListeners = [];

// `listener(info)` runs after every refresh; info is null when the details could not be had.
function onInfoRefreshed(listener) {
  infoListeners.push(listener);
}

async function refreshInfo() {
  try {
    info = await getJson("/api/info");
  } catch (_) {
    info = null;
  }
  renderInfo();
  for (const listener of infoListeners) listener(info);
}

// True when this page came through the public tunnel: a visitor there may send files but not switch
// the tunnel or open folders on the PC, so those controls are hidden.
function servedThroughTunnel(details) {
  return Boolean(details && details.tunnel_url && details.tunnel_url === location.origin);
}

function localAddress(details) {
  return String(details.local_url || "").replace(/^https?:\/\//, "");
}

function renderInfo() {
  const uploadUrl = (info && info.upload_url) || `${location.origin}/api/upload`;
  if (el.uploadUrl.value !== uploadUrl) el.uploadUrl.value = uploadUrl;
  if (!info) {
    el.target.hidden = true;
    el.facts.hidden = true;
    el.tunnel.hidden = true;
    el.infoMissing.hidden = false;
    return;
  }
  el.infoMissing.hidden = true;
  el.facts.hidden = false;
  el.tunnel.hidden = false;
  el.target.hidden = false;
  el.deviceName.textContent = info.device_name || "";
  el.targetAddr.textContent = info.local_url ? t("ip_prefix") + localAddress(info) : "";
  el.factDevice.textContent = info.device_name || "—";
  el.factLocal.textContent = info.local_url ? localAddress(info) : "—";
}

// ---- received_list.js
// The list of received files' records behind the history: each file once (by its path or name, time and
// size, whichever way its record came: the list, a live event or an upload's reply), newest first,
// at most `limit`.

// "dd.mm.yyyy" and "HH:MM:SS" turned into one text that sorts by time.
function sortKey(record) {
  const d = /^(\d{2})\.(\d{2})\.(\d{4})$/.exec(record.date || "");
  const date = d ? `${d[3]}${d[2]}${d[1]}` : "00000000";
  return `${date} ${record.timestamp || "00:00:00"}`;
}

function recordKey(record) {
  return `${record.path || record.name}|${record.date} ${record.timestamp}|${record.size}`;
}

class ReceivedList {
  constructor(limit) {
    this.limit = limit;
    // { record, key, seq, sort, fresh }, newest first; records that share a time keep their arrival order.
    this.entries = [];
    this.keys = new Set();
    this.seq = 0;
  }

  // Adds a record unless the list has it; the new entry, or null.
  add(record, fresh = false) {
    if (!record || typeof record !== "object") return null;
    const key = recordKey(record);
    if (this.keys.has(key)) return null;
    const entry = { record, key, seq: this.seq++, sort: sortKey(record), fresh };
    this.keys.add(key);
    this.entries.push(entry);
    this.entries.sort((a, b) => (a.sort === b.sort ? b.seq - a.seq : a.sort < b.sort ? 1 : -1));
    while (this.entries.length > this.limit) this.keys.delete(this.entries.pop().key);
    return this.keys.has(key) ? entry : null;
  }
}

// ---- received.js
// The transfer history: what the PC has received (from this page and from anywhere else), newest
// first, from /api/files and then from the live events; and how many files its save folder holds.

// As many as the PC keeps of this run (RECENT_FILES_LIMIT in src/core/received_files.hpp, with its reason).
const RECEIVED_LIMIT = 100;
const CATEGORY_ICONS = { photo: "📸", video: "🎬", document: "📄", audio: "🎵", archive: "📦" };

const received = new ReceivedList(RECEIVED_LIMIT);
// Records of files this page sent itself: tagged "this device".
const ownKeys = new Set();

// Adds a record unless the list has it; true when it was new.
function addReceived(record, { own = false, fresh = false } = {}) {
  if (!record || typeof record !== "object") return false;
  if (own) ownKeys.add(recordKey(record));
  const added = received.add(record, fresh);
  if (!added && own) renderReceived();
  return Boolean(added);
}

let listed = false;

// Whether the PC's list has come once.
function filesListed() {
  return listed;
}

async function refreshFiles() {
  refreshFolderCount();
  try {
    const reply = await getJson("/api/files");
    listed = true;
    const files = Array.isArray(reply.files) ? reply.files : [];
    // Newest first in the reply: add from the oldest so ties keep the reply's order.
    for (let i = files.length - 1; i >= 0; i--) addReceived(files[i]);
    renderReceived();
  } catch (_) {
    // Without the list the page still shows what arrives from now on.
  }
}

// How many files the PC's save folder holds (null until the PC has said). Asked again after each save
// the page hears of: one request at a time, and one more after it when saves came meanwhile.
let folderCount = null;
let countAsking = false;
let countAgain = false;

async function refreshFolderCount() {
  if (countAsking) {
    countAgain = true;
    return;
  }
  countAsking = true;
  try {
    do {
      countAgain = false;
      const reply = await getJson("/api/folder");
      if (Number.isInteger(reply.file_count) && reply.file_count >= 0) folderCount = reply.file_count;
      renderFolderCount();
    } while (countAgain);
  } catch (_) {
    // The badge keeps the last count it had.
  } finally {
    countAsking = false;
  }
}

function renderFolderCount() {
  el.countBadge.hidden = folderCount === null;
  el.countBadge.textContent = folderCount === null ? "" : t("file_count", { n: folderCount });
}

function todayText() {
  const now = new Date();
  const two = (n) => String(n).padStart(2, "0");
  return `${two(now.getDate())}.${two(now.getMonth() + 1)}.${now.getFullYear()}`;
}

function metaText(record, today) {
  const parts = [record.formatted_size || formatSize(record.size)];
  if (record.timestamp) parts.push(record.date && record.date !== today ? `${record.date} ${record.timestamp}` : record.timestamp);
  if (record.speed && record.speed !== "-" && record.size >= 1048576) parts.push(record.speed);
  return parts.join(" · ");
}

function receivedItem(entry, today) {
  const record = entry.record;
  const li = document.createElement("li");
  li.className = "r-item";
  if (entry.fresh) {
    li.classList.add("fresh");
    entry.fresh = false;
  }
  li.dataset.name = record.name || "";
  const icon = document.createElement("span");
  icon.className = "r-icon";
  icon.setAttribute("aria-hidden", "true");
  icon.textContent = CATEGORY_ICONS[record.category] || "📁";
  const body = document.createElement("div");
  body.className = "r-body";
  const name = document.createElement("span");
  name.className = "r-name";
  fillFileName(name, record.name || t("unknown_file"));
  // The "this device" tag goes on the line below the name, which keeps the whole width.
  const line = document.createElement("span");
  line.className = "r-line";
  if (ownKeys.has(entry.key)) {
    const tag = document.createElement("span");
    tag.className = "r-tag";
    tag.textContent = t("this_device");
    line.append(tag);
  }
  const meta = document.createElement("span");
  meta.className = "r-meta";
  meta.textContent = metaText(record, today);
  line.append(meta);
  body.append(name, line);
  li.append(icon, body);
  return li;
}

function renderReceived() {
  const today = todayText();
  const fragment = document.createDocumentFragment();
  for (const entry of received.entries) fragment.append(receivedItem(entry, today));
  el.receivedList.replaceChildren(fragment);
  el.receivedEmpty.hidden = received.entries.length > 0;
  renderFolderCount();
}

// ---- tunnel.js
// The public tunnel's switch and status on the connection card. The live channel tells the PC's
// tunnel as it changes ("tunnel_state" events: its state off, starting, waiting_for_url, active or
// failed, and the status the PC shows with its detail); the page keeps it as one phase. Only while
// the channel is down does the page learn it from /api/info, asking again while a start is under way.
// The switch asks the PC to start or stop the tunnel.

const TUNNEL_POLL_MS = 1500;
const TUNNEL_POLL_LIMIT_MS = 5 * 60 * 1000;
// The PC's tunnel_state as the page's phase: "off", "starting" (until the public address is known),
// "active" (the address is known) or "failed".
const PHASE_OF_STATE = { off: "off", starting: "starting", waiting_for_url: "starting", active: "active", failed: "failed" };
// The statuses that tell a step of a start under way.
const START_STEPS = new Set(["downloading", "downloaded", "download_failed", "launching"]);

// The tunnel as the PC last told it: its phase, address and status (named, with its detail, when
// the live channel told it; else only the PC's own words from /api/info).
const tunnel = { phase: "off", url: null, status: null, detail: "", words: "" };
// The switch's own request (on its way; refused with a text).
const toggle = { pending: false, error: "" };
// Whether the open live channel has told the tunnel's state: /api/info is then not needed for it.
let followed = false;
let heard = 0; // "tunnel_state" events so far
let pollTimer = 0;
let pollUntil = 0;

function phaseOf(state, url) {
  const phase = PHASE_OF_STATE[state] || "off";
  if (phase === "active" || phase === "starting") return url ? "active" : "starting";
  return phase;
}

function setTunnel(phase, url, status, detail, words) {
  Object.assign(tunnel, { phase, url: phase === "active" ? url : null, status, detail: detail || "", words: words || "" });
  askWhileStarting();
}

// After each /api/info refresh: take over the state it reports, unless the live channel tells it.
function showTunnelFromInfo(info) {
  if (info && !followed) setTunnel(phaseOf(info.tunnel_state, info.tunnel_url), info.tunnel_url || null, null, "", info.tunnel_status);
  el.tunnelSwitch.hidden = servedThroughTunnel(info);
  renderTunnel();
}

// The status line when the live channel has not named the status: the PC's own words in Turkish,
// the phase's in English.
function unnamedStatusText(phase) {
  if (language() === "tr" && tunnel.words) return tunnel.words;
  if (phase === "failed") return tunnel.words || tunnelStatusText("failed", "", language());
  return tunnelStatusText("off", "", language());
}

function renderTunnel() {
  const { phase, status } = tunnel;
  el.tunnelSwitch.setAttribute("aria-checked", phase === "starting" || phase === "active" ? "true" : "false");
  el.tunnelSwitch.setAttribute("aria-busy", phase === "starting" || toggle.pending ? "true" : "false");
  el.tunnelSwitch.disabled = toggle.pending;
  el.tunnelStatus.classList.toggle("ok", phase === "active");
  el.tunnelStatus.classList.toggle("bad", phase === "failed" || Boolean(toggle.error));
  if (toggle.error) {
    el.tunnelStatus.textContent = toggle.error;
  } else if (phase === "active") {
    // The address itself is in the box below.
    el.tunnelStatus.textContent = t("tunnel_active");
  } else if (phase === "starting") {
    // One line: the PC's own step when it has said one, else a plain "starting".
    const step = START_STEPS.has(status) ? tunnelStatusText(status, tunnel.detail, language()) : "";
    el.tunnelStatus.textContent = step ? `⏳ ${step}` : t("tunnel_loading");
  } else {
    el.tunnelStatus.textContent = status ? tunnelStatusText(status, tunnel.detail, language()) : unnamedStatusText(phase);
  }
  el.tunnelUrlBox.hidden = !tunnel.url;
  if (tunnel.url && el.tunnelUrl.value !== tunnel.url) el.tunnelUrl.value = tunnel.url;
}

// Without the live channel no event tells when the public address is ready, so the page asks while
// a start is under way.
function askWhileStarting() {
  if (tunnel.phase !== "starting" || followed) {
    pollUntil = 0;
    return;
  }
  if (!pollUntil) pollUntil = Date.now() + TUNNEL_POLL_LIMIT_MS;
  if (pollTimer) return;
  pollTimer = window.setTimeout(async () => {
    pollTimer = 0;
    if (tunnel.phase !== "starting" || followed) {
      pollUntil = 0;
      return;
    }
    if (Date.now() > pollUntil) {
      // No address in five minutes: the start failed, whatever the PC's status line still says.
      pollUntil = 0;
      tunnel.phase = "failed";
      renderTunnel();
      return;
    }
    await refreshInfo();
  }, TUNNEL_POLL_MS);
}

async function toggleTunnel() {
  if (toggle.pending) return;
  toggle.pending = true;
  toggle.error = "";
  renderTunnel();
  const heardBefore = heard;
  try {
    const reply = await getJson("/api/tunnel/toggle", { method: "POST" });
    pollUntil = 0;
    // The live channel may have told what came of it already; what it said stands.
    if (heard === heardBefore) {
      if (reply.running) setTunnel("starting", null, null, "", "");
      else setTunnel("off", null, "off", "", "");
    }
  } catch (error) {
    toggle.error = error.status === 404 || error.status === 405 ? t("tunnel_unavailable") : t("tunnel_failed");
  }
  toggle.pending = false;
  renderTunnel();
  // The upload address (for the shortcut) follows the tunnel.
  refreshInfo();
}

// A "tunnel_updated" event from the PC: a page switched the tunnel. A page that follows the
// tunnel's own events has heard it from them.
function applyTunnelEvent(data) {
  if (followed) return;
  toggle.error = "";
  pollUntil = 0;
  setTunnel(data.running ? "starting" : "off", null, data.running ? null : "off", "", "");
  renderTunnel();
  refreshInfo();
}

// A "tunnel_state" event: the tunnel as it is now, the first on each opening of the channel.
function applyTunnelState(data) {
  const addressChanged = (data.url || null) !== tunnel.url;
  followed = true;
  heard += 1;
  toggle.error = "";
  setTunnel(phaseOf(data.state, data.url), data.url || null, data.status || null, data.detail || "", "");
  renderTunnel();
  // The upload address (for the shortcut) follows the tunnel.
  if (addressChanged) refreshInfo();
}

// The live channel dropped: /api/info tells the tunnel until it is back.
function tunnelChannelClosed() {
  followed = false;
  if (channelState() !== "open") askWhileStarting();
}

// ---- live.js
// The live channel (/ws): the PC's "file_received", "tunnel_updated" and "tunnel_state" events (the
// last asked for by name), the both-ways events, the pill that shows
// whether the channel is open, and reconnecting in short growing steps when it drops (at once when
// an upload gets through to the PC meanwhile).

const WS_PING_MS = 25000;
// The PC is often back within seconds (a restart, a Wi-Fi hiccup): the pill should say so soon after.
const WS_RETRY_MAX_MS = 4000;

let ws = null;
let wsAttempt = 0;
let wsRetryTimer = 0;
let wsPingTimer = 0;
let reopened = false;
let openedListener = () => {};

// `listener()` runs each time the channel opens: the PC can be reached again.
function onLiveOpened(listener) {
  openedListener = listener;
}

// Live only while the channel is open and nothing else says the PC is out of reach (the browser
// offline, a request that failed).
function renderLive() {
  const live = channelState() === "open" && !connectionLost();
  el.livePill.classList.toggle("pill-live", live);
  el.livePill.classList.toggle("pill-wait", !live);
  el.liveText.textContent = live ? t("live_ok") : channelState() === "connecting" ? t("live_wait") : t("live_lost");
}

// Connects at once when no channel is open or opening (after the phone wakes up, or comes online).
function reconnectIfClosed() {
  if (!ws) connectLive();
}

function connectLive() {
  window.clearTimeout(wsRetryTimer);
  wsRetryTimer = 0;
  if (ws && (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING)) return;
  const scheme = location.protocol === "https:" ? "wss:" : "ws:";
  let socket;
  try {
    socket = new WebSocket(`${scheme}//${location.host}/ws?events=tunnel_state`);
  } catch (_) {
    scheduleReconnect();
    return;
  }
  ws = socket;
  socket.addEventListener("open", () => opened(socket));
  socket.addEventListener("message", eventArrived);
  socket.addEventListener("close", () => {
    if (ws !== socket) return;
    window.clearInterval(wsPingTimer);
    ws = null;
    if (channelState() === "open") noteChannel("closed");
    tunnelChannelClosed();
    scheduleReconnect();
  });
}

function opened(socket) {
  wsAttempt = 0;
  noteChannel("open");
  // Whatever arrived while the channel was down (or before it first opened) comes from the list; the
  // details were fetched at the start and are fetched again only after a drop.
  refreshFiles();
  refreshShared();
  if (reopened) refreshInfo();
  reopened = true;
  openedListener();
  window.clearInterval(wsPingTimer);
  // The PC ignores what pages send; a small message now and then keeps proxies from closing an idle line.
  wsPingTimer = window.setInterval(() => {
    if (socket.readyState === WebSocket.OPEN) socket.send("ping");
  }, WS_PING_MS);
}

function eventArrived(event) {
  let message;
  try {
    message = JSON.parse(event.data);
  } catch (_) {
    return;
  }
  if (!message || typeof message !== "object") return;
  if (message.event === "file_received") {
    refreshFolderCount();
    if (addReceived(message.data, { fresh: true })) {
      renderReceived();
      announce(t("ann_received", { name: message.data.name || t("unknown_file") }));
    }
  } else if (message.event === "tunnel_updated" && message.data) {
    applyTunnelEvent(message.data);
  } else if (message.event === "tunnel_state" && message.data) {
    applyTunnelState(message.data);
  } else {
    applySharedEvent(message);
  }
}

function scheduleReconnect() {
  if (wsRetryTimer) return;
  const delay = Math.min(WS_RETRY_MAX_MS, 500 * 2 ** Math.min(wsAttempt, 4)) + Math.random() * 400;
  wsAttempt += 1;
  wsRetryTimer = window.setTimeout(connectLive, delay);
}

// ---- transfer_view.js
// The "Sending" card: one row per transfer with its bar, status and buttons, and the overall line
// with its bar and the progress spoken in steps of ten.

// A button given a new action takes presses only after this long, so that a second tap meant for the
// old one (a double tap on "cancel") does nothing.
const ARM_MS = 700;
// Lists longer than this fold their saved rows into one line.
const FOLD_FROM = 12;

let act = () => {};
let lastAnnouncedDecile = -1;
const pendingRender = new Set();
let renderFrame = 0;

// `action(item, kind)` runs when a row's button is pressed; kind is "cancel", "retry", "pick" (choose
// the file again) or "dismiss" (let a paused transfer go).
function onTransferAction(action) {
  act = action;
}

// New work: the overall progress is spoken again from its first step.
function resetProgressAnnouncements() {
  lastAnnouncedDecile = -1;
}

// Renders `item` (and the overall line) at the next frame, however often its progress moves.
function scheduleRender(item) {
  pendingRender.add(item);
  if (renderFrame) return;
  renderFrame = requestAnimationFrame(() => {
    renderFrame = 0;
    for (const each of pendingRender) renderTransfer(each);
    pendingRender.clear();
    renderOverall();
  });
}

function percentOf(item) {
  if (item.state === "done") return 100;
  if (!item.size) return item.state === "saving" ? 99 : 0;
  // 100 is kept for the moment the PC confirms the whole file.
  return Math.min(99, Math.floor((item.shown / item.size) * 100));
}

function createRow(item) {
  const li = document.createElement("li");
  li.className = "transfer";
  li.dataset.id = String(item.id);
  li.innerHTML =
    '<div class="t-top"><span class="t-name"></span><span class="t-pct"></span></div>' +
    '<div class="bar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div class="fill"></div></div>' +
    '<div class="t-bottom"><span class="t-status"></span><span class="t-actions">' +
    '<button class="btn btn-small t-action" type="button"></button>' +
    '<button class="btn btn-small t-second" type="button"></button></span></div>';
  for (const button of li.querySelectorAll("button")) {
    button.addEventListener("click", () => {
      if (button.getAttribute("aria-disabled") !== "true") act(item, button.dataset.action);
    });
  }
  return li;
}

// A button's accessible name starts with its visible text, then names the file. A button whose action
// changes is armed only after ARM_MS; the keyboard's focus moves to it from a button that went.
function showAction(button, action, name) {
  const hadFocus = document.activeElement === button;
  button.hidden = !action;
  if (!action) {
    delete button.dataset.action;
    return false;
  }
  const [kind, textKey] = action;
  if (button.dataset.action !== kind) {
    if (button.dataset.action) arm(button);
    button.dataset.action = kind;
  }
  button.textContent = t(textKey);
  button.setAttribute("aria-label", t("row_action_label", { action: t(textKey), name }));
  return hadFocus;
}

function arm(button) {
  button.setAttribute("aria-disabled", "true");
  window.clearTimeout(Number(button.dataset.armTimer) || 0);
  button.dataset.armTimer = String(window.setTimeout(() => button.removeAttribute("aria-disabled"), ARM_MS));
}

// "· speed · ~time left" while the speed is known.
function speedText(speed, left) {
  if (!(speed > 0)) return "";
  const eta = formatEta(left / speed);
  return t("overall_speed", { speed: formatSpeed(speed) }) + (eta ? t("overall_eta", { eta }) : "");
}

function rowStatusText(item) {
  const sent = formatSize(item.shown);
  const size = formatSize(item.size);
  switch (item.state) {
    case "queued":
      return `${t("st_queued")} · ${size}`;
    case "sending":
      return t("st_sending", { sent, size }) + speedText(item.speed, item.size - item.shown);
    case "saving":
      return t("st_saving");
    case "waiting":
      return t("st_waiting", { sent, size });
    case "detached":
      return t("st_detached", { sent, size });
    case "cancelling":
      return t("st_cancelling");
    case "cancelled":
      return t("st_cancelled");
    case "done":
      // The PC chose another name (one was taken): the row says which.
      if (item.record && item.record.name && item.record.name !== item.name) {
        return t("st_done_as", { saved: isolated(item.record.name), size });
      }
      // A speed measured over a few kilobytes says nothing.
      return item.speed > 0 && item.size >= 1048576
        ? t("st_done_speed", { size, speed: formatSpeed(item.speed) })
        : t("st_done", { size });
    default:
      return item.reason;
  }
}

function renderTransfer(item) {
  if (!item.node) {
    item.node = createRow(item);
    el.transferList.append(item.node);
  }
  const li = item.node;
  const percent = percentOf(item);
  li.dataset.state = item.state;
  const nameNode = li.querySelector(".t-name");
  if (nameNode.title !== item.name) fillFileName(nameNode, item.name);
  li.querySelector(".t-pct").textContent = ["queued", "cancelling", "cancelled"].includes(item.state) ? "" : pct(percent);
  const bar = li.querySelector(".bar");
  bar.setAttribute("aria-valuenow", String(percent));
  bar.setAttribute("aria-valuetext", pct(percent));
  bar.setAttribute("aria-label", item.name);
  bar.firstElementChild.style.width = `${item.state === "failed" ? percentOf({ ...item, state: "x" }) : percent}%`;
  li.querySelector(".t-status").textContent = rowStatusText(item);
  const [main, second] = ROW_ACTIONS[item.state] || [];
  const mainButton = li.querySelector(".t-action");
  const secondButton = li.querySelector(".t-second");
  const lostFocus = showAction(mainButton, main, item.name) && mainButton.hidden;
  showAction(secondButton, second, item.name);
  if (lostFocus && !secondButton.hidden) secondButton.focus();
}

function renderTransfers() {
  for (const item of transfers) renderTransfer(item);
  arrangeRows();
}

// In a long list the saved rows fold into one line, and the queued ones after the first few into
// another; each line's button shows its rows again.
const FOLDS = { queued: { first: 3, text: "queued_summary" }, done: { first: 0, text: "saved_summary" } };
const unfolded = { queued: false, done: false };

// Puts the rows in their order and folds what a long list folds.
function arrangeRows() {
  const ordered = rowOrder(transfers.filter((item) => item.node));
  const long = transfers.length > FOLD_FROM;
  const nodes = [];
  for (const [state, fold] of Object.entries(FOLDS)) {
    const group = ordered.filter((item) => item.state === state);
    const folding = long && group.length - fold.first > 1;
    group.forEach((item, i) => (item.node.hidden = folding && !unfolded[state] && i >= fold.first));
    fold.node = folding ? fold.node || createSummary(state) : (fold.node?.remove(), null);
    if (!fold.node) continue;
    fold.node.querySelector(".t-summary-text").textContent = t(fold.text, { n: group.length - fold.first });
    const toggle = fold.node.querySelector("button");
    toggle.textContent = t(unfolded[state] ? "hide_rows" : "show_rows");
    toggle.setAttribute("aria-expanded", String(unfolded[state]));
    fold.last = group[group.length - 1];
  }
  for (const item of ordered) {
    nodes.push(item.node);
    for (const fold of Object.values(FOLDS)) if (fold.node && fold.last === item) nodes.push(fold.node);
  }
  const list = el.transferList;
  const focused = list.contains(document.activeElement) ? document.activeElement : null;
  nodes.forEach((node, i) => {
    if (list.children[i] !== node) list.insertBefore(node, list.children[i] || null);
  });
  // A row that moved takes the keyboard's focus with it.
  if (focused && document.activeElement !== focused && focused.isConnected) focused.focus();
}

function createSummary(state) {
  const li = document.createElement("li");
  li.className = `t-summary t-summary-${state}`;
  li.innerHTML = '<span class="t-summary-text"></span><button class="btn btn-small" type="button" aria-controls="transfer-list"></button>';
  li.querySelector("button").addEventListener("click", () => {
    unfolded[state] = !unfolded[state];
    arrangeRows();
  });
  return li;
}

// The sums over the transfers that are on their way or saved; failed, cancelled and paused ones are
// counted apart.
function overallFigures() {
  const count = (state) => transfers.filter((item) => item.state === state).length;
  const live = transfers.filter((item) => item.state === "done" || isBusy(item));
  const done = count("done");
  const failed = count("failed");
  const cancelled = count("cancelled");
  const paused = count("detached");
  const total = live.reduce((sum, item) => sum + item.size, 0);
  const sent = live.reduce((sum, item) => sum + (item.state === "done" ? item.size : item.shown), 0);
  const busy = live.some((item) => item.state !== "done");
  // Nothing on its way: 100 % only when every file that was not cancelled is saved; a paused queue
  // shows how far its files got.
  const pausedItems = transfers.filter((item) => item.state === "detached");
  let percent = 0;
  if (busy) percent = Math.min(99, total ? Math.floor((sent / total) * 100) : 0);
  else if (done && !failed && !paused) percent = 100;
  else if (paused) {
    const pausedTotal = total + pausedItems.reduce((sum, item) => sum + item.size, 0);
    const pausedSent = sent + pausedItems.reduce((sum, item) => sum + item.shown, 0);
    percent = Math.min(99, pausedTotal ? Math.floor((pausedSent / pausedTotal) * 100) : 0);
  }
  const speed = busy ? overallSpeed() : 0;
  return { live: live.length, done, failed, cancelled, paused, total, sent, busy, percent, speed, lost: busy && connectionLost() };
}

function overallText({ live, done, failed, cancelled, paused, total, sent, busy, speed, lost }) {
  const parts = [];
  if (lost) parts.push(t("link_lost"));
  if (busy) {
    const text = t("overall_progress", { n: live, done, total: live, sent: formatSize(sent), size: formatSize(total) });
    parts.push(lost ? text : text + speedText(speed, total - sent));
  } else if (failed) {
    parts.push(t("overall_failed", { ok: done, failed }));
  } else if (done) {
    parts.push(t("overall_done", { n: done }));
  }
  if (paused) parts.push(t("overall_paused", { n: paused }));
  if (cancelled && !busy) parts.push(t("overall_cancelled", { n: cancelled }));
  return parts.join(" · ");
}

function overallTitle({ busy, paused }) {
  if (busy) return t("transfers_title");
  return paused ? t("transfers_paused_title") : t("transfers_done_title");
}

// Shows the card and brings it into view if it is off the screen, so the user sees the progress
// right after picking.
function showTransfers() {
  el.transfers.hidden = false;
  const box = el.transfers.getBoundingClientRect();
  const firstLines = Math.min(box.height, 140);
  if (box.top >= 0 && box.top + firstLines <= window.innerHeight) return;
  const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  el.transfers.scrollIntoView({ block: "start", behavior: still ? "auto" : "smooth" });
}

function renderOverall() {
  if (!transfers.length) {
    // Only a note on files held back, or nothing at all.
    el.transfers.hidden = el.skippedNote.hidden;
    el.cancelAllBtn.hidden = true;
    el.clearBtn.hidden = true;
    el.retryAllBtn.hidden = true;
    el.overallText.textContent = "";
    el.overallPct.textContent = "";
    return;
  }
  const figures = overallFigures();
  const { busy, failed, percent } = figures;
  const text = overallText(figures);
  el.transfersTitle.textContent = overallTitle(figures);
  el.overallText.textContent = text;
  el.overallPct.textContent = busy || percent === 100 || figures.paused ? pct(percent) : "";
  el.transfers.classList.toggle("lost", figures.lost);
  el.overallBar.setAttribute("aria-valuenow", String(percent));
  el.overallBar.setAttribute("aria-valuetext", `${pct(percent)} — ${text}`);
  el.overallBar.firstElementChild.style.width = `${percent}%`;
  el.retryAllBtn.hidden = failed < 2;
  el.cancelAllBtn.hidden = transfers.filter((item) => isBusy(item) && item.state !== "cancelling").length < 2;
  arrangeRows();
  el.clearBtn.hidden = !transfers.some((item) => item.state === "done" || item.state === "cancelled");

  // Screen readers hear the overall progress in steps of ten, not at every tick.
  if (busy) {
    const decile = Math.floor(percent / 10);
    if (decile > lastAnnouncedDecile && decile > 0) {
      lastAnnouncedDecile = decile;
      announce(t("ann_progress", { pct: pct(decile * 10) }));
    }
  }
}

function removeTransfer(item) {
  removeTransfers((each) => each === item);
  if (item.node) item.node.remove();
  renderOverall();
}

// Takes the saved and the cancelled rows off the card.
function clearDone() {
  for (const item of removeTransfers((each) => each.state === "done" || each.state === "cancelled")) item.node.remove();
  renderOverall();
  if (!transfers.length) el.pickBtn.focus();
}

// ---- session_store.js
// What the page keeps in localStorage across reloads: the sessions it has open, so that a reload can
// resume what it was sending: id → { key (the file's name, size and date), name, size, received,
// updated, chunkSize, checks (the SHA-256 of a few chunks the PC accepted, index → hex) }; and the
// files it saved, so that picking them again does not send them twice.

const SESSIONS_KEY = "vyrel.uploads";
// The PC forgets a session a day after its last chunk; so does the page.
const SESSION_MAX_AGE_MS = 24 * 3600 * 1000;

// The object stored under `key`, or an empty one when there is none (or it is not an object).
function loadObject(key) {
  try {
    const value = JSON.parse(readStored(key) || "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch (_) {
    return {};
  }
}

function loadSessions() {
  return loadObject(SESSIONS_KEY);
}

function saveSessions(sessions) {
  // Without storage a reload starts the file over; nothing else changes.
  writeStored(SESSIONS_KEY, JSON.stringify(sessions));
}

function rememberSession(item) {
  if (!item.session) return;
  const sessions = loadSessions();
  sessions[item.session.id] = {
    key: item.key,
    name: item.name,
    size: item.size,
    received: ackedBytes(item),
    updated: Date.now(),
    chunkSize: item.session.chunk_size || 0,
    checks: item.checks,
  };
  saveSessions(sessions);
}

function forgetSession(id) {
  if (!id) return;
  const sessions = loadSessions();
  if (!(id in sessions)) return;
  delete sessions[id];
  saveSessions(sessions);
}

// A stored session for this file that no transfer on the page is using.
function storedSessionFor(item) {
  const sessions = loadSessions();
  const used = new Set(transfers.filter((each) => each !== item && each.session).map((each) => each.session.id));
  for (const [id, entry] of Object.entries(sessions)) {
    if (entry && entry.key === item.key && !used.has(id)) return id;
  }
  return null;
}

// The stored sessions young enough to resume, as [id, entry]; the rest are forgotten.
function resumableSessions() {
  const sessions = loadSessions();
  const kept = [];
  let changed = false;
  for (const [id, entry] of Object.entries(sessions)) {
    if (!entry || typeof entry.key !== "string" || !(Date.now() - entry.updated < SESSION_MAX_AGE_MS)) {
      delete sessions[id];
      changed = true;
      continue;
    }
    kept.push([id, entry]);
  }
  if (changed) saveSessions(sessions);
  return kept;
}

// The files this page saved on the PC in the last day, by name and size (a phone hands over a fresh
// copy with a new date at each pick): name|size → { saved (the PC's name), at }.
const SAVED_KEY = "vyrel.saved";
// Enough for a few days of photos; the oldest go first.
const SAVED_MAX = 2000;

function loadSaved() {
  return loadObject(SAVED_KEY);
}

function rememberSaved(item, savedName) {
  if (!item.key) return;
  const saved = loadSaved();
  saved[nameSizeKey(item.key)] = { saved: String(savedName || item.name), at: Date.now() };
  const keys = Object.keys(saved);
  for (const key of keys.slice(0, Math.max(0, keys.length - SAVED_MAX))) delete saved[key];
  writeStored(SAVED_KEY, JSON.stringify(saved));
}

// Whether this page saved a file of this name and size on the PC within the last day.
function savedBefore(key) {
  const entry = loadSaved()[nameSizeKey(key)];
  return Boolean(entry && Date.now() - entry.at < SESSION_MAX_AGE_MS);
}

// ---- upload_outcome.js
// How a transfer ends: saved (the PC's record of the file), failed (with the reason shown) or
// cancelled by the user (neither: it counts as no failure). Either way the queue moves on. A cancel
// that comes after the PC saved the file ends as saved: the PC's answer decides.

let startNext = () => {};

// `next()` runs whenever a transfer ends, to start the ones waiting for their turn.
function onTransferEnded(next) {
  startNext = next;
}

// The reason for a refused request, from its status and its JSON reply.
function replyReason(status, body) {
  if (status === 507) return t("err_space");
  const reason = body && (body.reason || body.detail);
  return reason ? t("err_save", { reason }) : t("err_http", { status });
}

function finishWithRecord(item, record) {
  abortChunks(item);
  if (item.session) forgetSession(item.session.id);
  // A connection that breaks mid-body still ends in a saved (short) file on the PC: compare the sizes.
  if (typeof record.size === "number" && record.size !== item.size) {
    addReceived(record, { own: true, fresh: true });
    renderReceived();
    fail(item, t("err_incomplete", { got: formatSize(record.size), want: formatSize(item.size) }));
    return;
  }
  const elapsed = (performance.now() - (item.started || performance.now())) / 1000;
  const sent = Math.max(0, item.size - (item.startLoaded || 0));
  item.speed = elapsed > 0 ? sent / elapsed : 0;
  moveTo(item, "done");
  setLoaded(item, item.size);
  item.record = record;
  item.xhr = null;
  item.session = null;
  rememberSaved(item, record.name);
  addReceived(record, { own: true, fresh: true });
  renderReceived();
  renderTransfer(item);
  announce(t("ann_done", { name: record.name || item.name }));
  ended();
}

function fail(item, reason) {
  abortChunks(item);
  item.attempt += 1;
  moveTo(item, "failed");
  item.reason = reason;
  item.xhr = null;
  item.pending = [];
  renderTransfer(item);
  announce(t("ann_failed", { name: item.name, reason }), true);
  ended();
}

// The user cancelled and the PC's answer is awaited: nothing more goes up, nothing is shown as over yet.
function cancelling(item) {
  abortChunks(item);
  item.attempt += 1;
  moveTo(item, "cancelling");
  item.speed = 0;
  item.pending = [];
  renderTransfer(item);
  renderOverall();
}

// The user's cancel: the row says so calmly and offers to send the file again.
function cancelled(item) {
  abortChunks(item);
  item.attempt += 1;
  moveTo(item, "cancelled");
  item.reason = "";
  item.speed = 0;
  item.xhr = null;
  item.pending = [];
  renderTransfer(item);
  announce(t("ann_cancelled", { name: item.name }));
  ended();
}

function ended() {
  startNext();
  renderOverall();
  const pending = transfers.some((item) => !isSettled(item));
  const allDone = transfers.every((item) => item.state === "done" || item.state === "cancelled");
  if (!pending && transfers.some((item) => item.state === "done") && allDone) {
    announce(t("ann_all_done"));
  }
}

// ---- raw_upload.js
// A whole file as one raw POST to /api/upload, for a PC without the resumable route.

// How long a cancelled upload whose body is all sent waits for the PC's reply before it is cut off.
const CANCEL_REPLY_WAIT_MS = 60000;

function sendRaw(item) {
  const xhr = new XMLHttpRequest();
  item.xhr = xhr;
  moveTo(item, "sending");
  resetLoaded(item, 0);
  startProgress(item);
  xhr.open("POST", `/api/upload?filename=${encodeURIComponent(item.file.name || "")}`);
  // The body is the file itself; its type lets the PC add a missing extension.
  // A type that reads like a form would make the PC parse the body, so such a file goes as plain bytes.
  const type = item.file.type;
  if (type && !/multipart\//i.test(type)) xhr.setRequestHeader("Content-Type", type);
  else if (type) xhr.setRequestHeader("Content-Type", "application/octet-stream");

  xhr.upload.addEventListener("progress", (event) => {
    if (item.xhr !== xhr) return;
    setLoaded(item, event.loaded);
    noteProgress(item);
    scheduleRender(item);
  });
  xhr.upload.addEventListener("load", () => {
    if (item.xhr !== xhr) return;
    setLoaded(item, item.size);
    moveTo(item, "saving");
    scheduleRender(item);
  });
  xhr.addEventListener("load", () => {
    if (item.xhr !== xhr) return;
    window.clearTimeout(item.cancelTimer);
    noteRequestAnswered();
    answered(item, xhr);
  });
  xhr.addEventListener("error", () => {
    if (item.xhr !== xhr) return;
    window.clearTimeout(item.cancelTimer);
    if (item.state === "cancelling") cancelled(item);
    else {
      noteRequestFailed();
      fail(item, t("err_network"));
    }
  });
  xhr.addEventListener("abort", () => {
    if (item.xhr !== xhr) return;
    // Only the user's cancel aborts this request.
    window.clearTimeout(item.cancelTimer);
    cancelled(item);
  });
  xhr.send(item.file);
  renderTransfer(item);
}

// The user's cancel. While the body is on its way it is cut off; once it is all sent the PC may be
// saving the file already, so its reply decides: saved with its record, or (anything else) cancelled.
function cancelRaw(item) {
  const xhr = item.xhr;
  if (item.state !== "saving") {
    xhr.abort();
    return;
  }
  cancelling(item);
  item.cancelTimer = window.setTimeout(() => xhr.abort(), CANCEL_REPLY_WAIT_MS);
}

function answered(item, xhr) {
  const reply = parseJson(xhr.responseText);
  if (item.state === "cancelling" && xhr.status !== 200) {
    cancelled(item);
    return;
  }
  if (xhr.status !== 200) {
    const reason = reply && (reply.reason || reply.detail);
    fail(item, reason ? t("err_save", { reason }) : t("err_http", { status: xhr.status }));
    return;
  }
  const record = reply && Array.isArray(reply.files) ? reply.files[0] : null;
  if (!record) {
    fail(item, t("err_reply"));
    return;
  }
  finishWithRecord(item, record);
}

// ---- session_api.js
// The PC's resumable upload sessions (docs/upload-protocol.md): opening one, asking after one,
// dropping one, and where a chunk goes.

const SESSION_PATH = "/api/upload/session";

function fetchSession(id) {
  return fetch(`${SESSION_PATH}/${id}`, { cache: "no-store" });
}

function openSession(file) {
  return fetch(SESSION_PATH, {
    method: "POST",
    cache: "no-store",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: file.name || "", size: file.size, type: file.type || "", last_modified: file.lastModified }),
  });
}

// A cancel of many files sends many of these at once, and the PC takes only so many requests at a time
// from one phone: a refusal for load (429, 503) or a lost request is tried again, a moment later each
// time, so that no partial file is left behind on the PC for the sweep.
const DELETE_TRIES = 5;
const DELETE_PAUSE_MS = 250;

// Tells the PC to drop the session and its partial file. Its answer is "cancelled", or, for a file it
// finished first, the upload's success reply with the record.
async function deleteSession(id) {
  for (let tried = 1; ; tried++) {
    try {
      const reply = await fetch(`${SESSION_PATH}/${id}`, { method: "DELETE", cache: "no-store" });
      if ((reply.status !== 429 && reply.status !== 503) || tried === DELETE_TRIES) return reply;
    } catch (error) {
      if (tried === DELETE_TRIES) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, DELETE_PAUSE_MS * tried));
  }
}

function chunkUrl(id, index) {
  return `${SESSION_PATH}/${id}/chunk/${index}`;
}

// ---- sha256.js
// SHA-256 of a chunk as lower-case hex. The browser's own digest exists only in secure contexts
// (https, localhost); plain http on the LAN gets the small implementation below (FIPS 180-4).

async function sha256Hex(buffer) {
  const subtle = globalThis.crypto && globalThis.crypto.subtle;
  if (subtle && typeof subtle.digest === "function") {
    const digest = new Uint8Array(await subtle.digest("SHA-256", buffer));
    return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
  }
  return sha256Bytes(new Uint8Array(buffer));
}

// The first 32 bits of the fractional parts of the square roots of the first 8 primes.
const SHA_H = Int32Array.from([
  0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19,
]);

// The first 32 bits of the fractional parts of the cube roots of the first 64 primes.
const SHA_K = Int32Array.from([
  0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
  0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
  0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
  0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
  0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
  0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
  0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
  0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
]);

// One 64-byte block of `data` at `offset` folded into the state `h`; `w` is the message schedule.
function compressBlock(h, w, data, offset) {
  for (let i = 0; i < 16; i++) {
    const j = offset + i * 4;
    w[i] = (data[j] << 24) | (data[j + 1] << 16) | (data[j + 2] << 8) | data[j + 3];
  }
  for (let i = 16; i < 64; i++) {
    const x = w[i - 15];
    const y = w[i - 2];
    const s0 = ((x >>> 7) | (x << 25)) ^ ((x >>> 18) | (x << 14)) ^ (x >>> 3);
    const s1 = ((y >>> 17) | (y << 15)) ^ ((y >>> 19) | (y << 13)) ^ (y >>> 10);
    w[i] = (w[i - 16] + s0 + w[i - 7] + s1) | 0;
  }
  let a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], k = h[7];
  for (let i = 0; i < 64; i++) {
    const S1 = ((e >>> 6) | (e << 26)) ^ ((e >>> 11) | (e << 21)) ^ ((e >>> 25) | (e << 7));
    const t1 = (k + S1 + ((e & f) ^ (~e & g)) + SHA_K[i] + w[i]) | 0;
    const S0 = ((a >>> 2) | (a << 30)) ^ ((a >>> 13) | (a << 19)) ^ ((a >>> 22) | (a << 10));
    const t2 = (S0 + ((a & b) ^ (a & c) ^ (b & c))) | 0;
    k = g;
    g = f;
    f = e;
    e = (d + t1) | 0;
    d = c;
    c = b;
    b = a;
    a = (t1 + t2) | 0;
  }
  h[0] = (h[0] + a) | 0;
  h[1] = (h[1] + b) | 0;
  h[2] = (h[2] + c) | 0;
  h[3] = (h[3] + d) | 0;
  h[4] = (h[4] + e) | 0;
  h[5] = (h[5] + f) | 0;
  h[6] = (h[6] + g) | 0;
  h[7] = (h[7] + k) | 0;
}

// The digest of `bytes` (a Uint8Array) as lower-case hex, by the implementation here.
function sha256Bytes(bytes) {
  const h = Int32Array.from(SHA_H);
  const w = new Int32Array(64);
  const whole = bytes.length - (bytes.length % 64);
  for (let offset = 0; offset < whole; offset += 64) compressBlock(h, w, bytes, offset);
  // The rest, the 0x80 marker and the length in bits fill one or two more blocks.
  const rest = bytes.length - whole;
  const tail = new Uint8Array(rest + 9 > 64 ? 128 : 64);
  tail.set(bytes.subarray(whole));
  tail[rest] = 0x80;
  const bits = bytes.length * 8;
  const view = new DataView(tail.buffer);
  view.setUint32(tail.length - 8, Math.floor(bits / 0x100000000));
  view.setUint32(tail.length - 4, bits >>> 0);
  for (let offset = 0; offset < tail.length; offset += 64) compressBlock(h, w, tail, offset);
  return Array.from(h, (word) => (word >>> 0).toString(16).padStart(8, "0")).join("");
}

// ---- chunk_hashes.js
// Chunk hashes off the page's main thread: a few workers (one per spare core, at most four) take one
// chunk each, so the page stays responsive and chunks sent side by side are hashed side by side.
// Where no worker can start (an older browser), the page hashes the chunk itself.

const HASH_WORKER_URL = "/static/hash_worker.js";
const MAX_HASH_WORKERS = 4;
const idleHashers = [];
const chunksToHash = [];
let hashersStarted = 0;
let hashersFailed = false;

function hasherLimit() {
  return Math.max(1, Math.min(MAX_HASH_WORKERS, (navigator.hardwareConcurrency || 2) - 1));
}

function hashHere(job) {
  job.blob.arrayBuffer().then(sha256Hex).then(job.resolve, job.reject);
}

// The worker's chunk is done (or it failed): its answer goes out, and it takes the next one.
function hasherDone(hasher, answer) {
  const job = hasher.job;
  hasher.job = null;
  if (job) {
    if (answer.hash) job.resolve(answer.hash);
    else job.reject(new Error(answer.error || "the chunk could not be hashed"));
  }
  idleHashers.push(hasher);
  nextChunk();
}

function startHasher() {
  let worker;
  try {
    worker = new Worker(HASH_WORKER_URL, { type: "module" });
  } catch (_) {
    hashersFailed = true;
    return null;
  }
  const hasher = { worker, job: null };
  worker.onmessage = (event) => hasherDone(hasher, event.data);
  // A worker that cannot load (or dies): from now on the page hashes by itself, this chunk first.
  worker.onerror = (event) => {
    event.preventDefault();
    hashersFailed = true;
    worker.terminate();
    const job = hasher.job;
    hasher.job = null;
    if (job) hashHere(job);
    while (chunksToHash.length) hashHere(chunksToHash.shift());
  };
  hashersStarted++;
  return hasher;
}

function nextChunk() {
  while (chunksToHash.length) {
    if (hashersFailed) {
      hashHere(chunksToHash.shift());
      continue;
    }
    let hasher = idleHashers.pop();
    if (!hasher && hashersStarted < hasherLimit()) hasher = startHasher();
    if (!hasher) return;
    hasher.job = chunksToHash.shift();
    hasher.worker.postMessage(hasher.job.blob);
  }
}

// The SHA-256 of a chunk (a slice of the picked file) as lower-case hex.
function hashChunk(blob) {
  return new Promise((resolve, reject) => {
    chunksToHash.push({ blob, resolve, reject });
    nextChunk();
  });
}

// ---- resumable_upload.js
// A file sent in chunks through a resumable session on the PC (docs/upload-protocol.md): a few chunk
// requests at once across the page, each with its SHA-256, so a lost connection, a locked phone or a
// reload costs at most the chunks that were on their way. A PC without that route gets the file as
// one raw POST instead.

// A chunk whose bytes make no progress for this long is given up and sent again.
const CHUNK_STALL_MS = 20000;
const CHUNK_REPLY_WAIT_MS = 60000;
const HASH_RETRIES = 3;
const RETRY_MAX_MS = 15000;

let chunkedAvailable = null; // null: not known yet; false: the PC only takes raw uploads

// Sends `item` (already "sending") the way the PC takes files.
function sendFile(item) {
  if (chunkedAvailable === false) sendRaw(item);
  else startChunked(item, item.attempt);
}

function updateLoaded(item) {
  let bytes = ackedBytes(item);
  for (const entry of item.inflight.values()) if (!item.done.has(entry.index)) bytes += entry.loaded;
  setLoaded(item, bytes);
  noteProgress(item);
  scheduleRender(item);
}

// The session for `item`: the one it (or its file, before a reload) already has, or a new one, as
// { session }. Null when this attempt is over here: superseded, failed, or the file went up raw.
async function sessionFor(item, current) {
  const known = (item.session && item.session.id) || storedSessionFor(item);
  if (known) {
    const reply = await fetchSession(known);
    if (!current()) return null;
    if (reply.ok) {
      const session = await reply.json();
      if (session) return { session };
    } else if (reply.status === 404) {
      forgetSession(known);
      item.session = null;
      item.done.clear();
      item.checks = {};
    } else {
      fail(item, replyReason(reply.status, await readJson(reply)));
      return null;
    }
  }
  const reply = await openSession(item.file);
  if (!current()) {
    if (reply.ok) dropUnusedSession(reply);
    return null;
  }
  if (reply.status === 404 || reply.status === 405) {
    chunkedAvailable = false;
    sendRaw(item);
    return null;
  }
  if (!reply.ok) {
    fail(item, replyReason(reply.status, await readJson(reply)));
    return null;
  }
  // The attempt can end while the reply's body is still on its way, too.
  const session = await reply.json();
  if (!current()) {
    if (session && session.id) deleteSession(session.id).catch(() => {});
    return null;
  }
  return { session };
}

// The PC opened a session for an attempt that ended while the reply was on its way (a cancel, or a
// newer attempt that opens its own): nothing will be sent to it, so its partial file goes now.
async function dropUnusedSession(reply) {
  const session = await readJson(reply);
  if (session && session.id) deleteSession(session.id).catch(() => {});
}

// Starts a session, or takes up the one this item already has, and queues the chunks the PC is missing.
async function startChunked(item, attempt) {
  const current = () => item.attempt === attempt && (item.state === "sending" || item.state === "waiting");
  let found;
  try {
    found = await sessionFor(item, current);
    noteRequestAnswered();
  } catch (_) {
    if (current()) waitForNetwork(item, attempt);
    return;
  }
  if (!found || !current()) return;
  takeUpSession(item, found.session);
}

function takeUpSession(item, session) {
  chunkedAvailable = true;
  item.session = session;
  if (session.complete && session.file) {
    finishWithRecord(item, session.file);
    return;
  }
  const missing = new Set(Array.isArray(session.missing) ? session.missing : []);
  item.done = new Set();
  for (let i = 0; i < session.chunk_count; i++) if (!missing.has(i)) item.done.add(i);
  item.pending = [...missing].filter((index) => !item.inflight.has(index));
  // Every chunk is there but the PC could not finish the file: any chunk sent again retries that.
  if (!missing.size && !item.inflight.size) item.pending = [session.chunk_count - 1];
  moveTo(item, "sending");
  item.retryCount = 0;
  rememberSession(item);
  updateLoaded(item);
  renderTransfer(item);
  pumpChunks();
  checkStalled(item);
}

function pumpChunks() {
  for (;;) {
    // The file with the fewest chunks on their way goes next, so small files are not stuck behind a big one.
    let item = null;
    let slot = null;
    for (const each of transfers) {
      if (each.state !== "sending" || !each.session || !each.pending.length) continue;
      if (item && each.inflight.size >= item.inflight.size) continue;
      const free = freeSlotFor(each);
      if (!free) continue;
      item = each;
      slot = free;
    }
    if (!item) break;
    sendChunk(item, item.pending.shift(), slot);
  }
}

// Every chunk sent and none accepted as the last one: ask the PC where things stand.
function checkStalled(item) {
  if (item.state !== "sending" || !item.session || item.pending.length || item.inflight.size) return;
  startChunked(item, item.attempt);
}

// Hashes started before their chunk's turn, so that a slot coming free finds its chunk hashed: the
// next chunks are hashed while the ones before them are sent. Kept by chunk size and index, which say
// which bytes of the file were hashed.
const HASH_AHEAD = 2;
const hashesAhead = new WeakMap();

function chunkSlice(item, index) {
  const start = index * item.session.chunk_size;
  return item.file.slice(start, start + chunkLength(item, index));
}

function hashAhead(item) {
  let ahead = hashesAhead.get(item);
  if (!ahead) hashesAhead.set(item, (ahead = new Map()));
  for (const index of item.pending.slice(0, HASH_AHEAD)) {
    const key = `${item.session.chunk_size}:${index}`;
    if (ahead.has(key)) continue;
    const hash = hashChunk(chunkSlice(item, index));
    hash.catch(() => ahead.delete(key));
    ahead.set(key, hash);
  }
}

function chunkHash(item, index) {
  const ahead = hashesAhead.get(item);
  const key = `${item.session.chunk_size}:${index}`;
  const known = ahead && ahead.get(key);
  if (!known) return hashChunk(chunkSlice(item, index));
  ahead.delete(key);
  return known;
}

async function sendChunk(item, index, slot) {
  const attempt = item.attempt;
  const entry = openChunk(item, index, slot);
  const length = chunkLength(item, index);
  // The slice itself is what goes up: Chromium sends a Blob body many times faster than an ArrayBuffer.
  const blob = chunkSlice(item, index);
  let hash;
  try {
    const hashing = chunkHash(item, index);
    hashAhead(item);
    hash = await hashing;
  } catch (_) {
    endChunk(item, entry);
    if (item.attempt === attempt && isActive(item)) fail(item, t("err_file"));
    return;
  }
  if (entry.ended || item.attempt !== attempt || item.state !== "sending") {
    endChunk(item, entry);
    if (item.attempt === attempt && item.state === "waiting") item.pending.unshift(index);
    pumpChunks();
    return;
  }
  putChunk(item, entry, { blob, length, hash, attempt });
}

// Keeps the hashes of the first few chunks the PC accepted, to recognise the file after a reload.
const CHECKED_CHUNKS = 2;

function keepCheck(item, index, hash) {
  if (Object.keys(item.checks).length < CHECKED_CHUNKS && !(index in item.checks)) item.checks[index] = hash;
}

// One PUT of a chunk, given up when its bytes stall (or its answer does not come).
function putChunk(item, entry, { blob, length, hash, attempt }) {
  const index = entry.index;
  const xhr = new XMLHttpRequest();
  entry.xhr = xhr;
  let lastProgress = performance.now();
  let allSent = false;
  entry.timer = window.setInterval(() => {
    const limit = allSent ? CHUNK_REPLY_WAIT_MS : CHUNK_STALL_MS;
    if (performance.now() - lastProgress > limit) {
      entry.lost = true;
      xhr.abort();
    }
  }, 1000);
  xhr.open("PUT", chunkUrl(item.session.id, index));
  xhr.setRequestHeader("Content-Type", "application/octet-stream");
  xhr.setRequestHeader("X-Chunk-SHA256", hash);
  xhr.upload.addEventListener("progress", (event) => {
    if (entry.ended) return;
    lastProgress = performance.now();
    entry.loaded = Math.min(event.loaded, length);
    updateLoaded(item);
  });
  xhr.upload.addEventListener("load", () => {
    lastProgress = performance.now();
    allSent = true;
  });
  xhr.addEventListener("load", () => {
    if (entry.ended) return;
    endChunk(item, entry);
    // The PC answers: the live channel need not wait for its next try either.
    if (xhr.status) {
      noteRequestAnswered();
      reconnectIfClosed();
    }
    if (item.attempt === attempt) chunkAnswered(item, index, xhr, hash);
    pumpChunks();
  });
  const lost = () => {
    if (entry.ended) return;
    endChunk(item, entry);
    if (item.attempt === attempt && isActive(item)) {
      item.pending.unshift(index);
      waitForNetwork(item, attempt);
    }
    pumpChunks();
  };
  xhr.addEventListener("error", lost);
  xhr.addEventListener("timeout", lost);
  xhr.addEventListener("abort", () => {
    if (entry.lost) lost();
    else endChunk(item, entry);
  });
  xhr.send(blob);
}

function chunkAnswered(item, index, xhr, hash) {
  const reply = parseJson(xhr.responseText);
  const status = xhr.status;
  if (status === 200 && reply && reply.status === "success") {
    const record = Array.isArray(reply.files) ? reply.files[0] : null;
    if (record) finishWithRecord(item, record);
    else fail(item, t("err_reply"));
  } else if (status === 200) {
    item.done.add(index);
    keepCheck(item, index, hash);
    item.retryCount = 0;
    rememberSession(item);
    updateLoaded(item);
    checkStalled(item);
  } else if (status === 422) {
    // Damaged on the way: the same bytes once more, a few times.
    item.hashFailures[index] = (item.hashFailures[index] || 0) + 1;
    if (item.hashFailures[index] > HASH_RETRIES) fail(item, t("err_hash"));
    else item.pending.unshift(index);
  } else if (status === 409) {
    // Another request of ours took this chunk over; it reports for both.
    checkStalled(item);
  } else if (status === 404 && item.restarts < 2) {
    restartSession(item);
  } else if (status === 0) {
    item.pending.unshift(index);
    waitForNetwork(item, item.attempt);
  } else {
    fail(item, replyReason(status, reply));
  }
}

// The PC no longer knows the session (cancelled elsewhere, or a day went by): start afresh.
function restartSession(item) {
  item.restarts += 1;
  forgetSession(item.session && item.session.id);
  abortChunks(item);
  item.session = null;
  item.done.clear();
  item.checks = {};
  item.pending = [];
  item.attempt += 1;
  resetLoaded(item, 0);
  startChunked(item, item.attempt);
}

// The connection is gone: keep what the PC has, try again in growing steps (at once when the
// browser says it is back online or the page is shown again).
function waitForNetwork(item, attempt) {
  if (item.attempt !== attempt || !isActive(item)) return;
  noteRequestFailed();
  if (item.state !== "waiting") {
    moveTo(item, "waiting");
    item.speed = 0;
    announce(t("ann_waiting", { name: item.name }));
    renderTransfer(item);
    renderOverall();
  }
  window.clearTimeout(item.retryTimer);
  const delay = Math.min(RETRY_MAX_MS, 1000 * 2 ** Math.min(item.retryCount, 4)) + Math.random() * 300;
  item.retryCount += 1;
  item.retryTimer = window.setTimeout(() => resumeWaiting(item), delay);
}

function resumeWaiting(item) {
  if (item.state !== "waiting") return;
  window.clearTimeout(item.retryTimer);
  item.retryTimer = 0;
  startProgress(item);
  startChunked(item, item.attempt);
}

function resumeAllWaiting() {
  for (const item of transfers) if (item.state === "waiting") resumeWaiting(item);
}

// Cancelling also tells the PC, so that its partial file goes at once. Resolves with the PC's record
// of the file when the PC had finished it before the cancel came (the last chunk's reply was still on
// its way), else with null.
async function dropSession(item) {
  const id = item.session && item.session.id;
  item.session = null;
  item.done = new Set();
  item.checks = {};
  if (!id) return null;
  forgetSession(id);
  try {
    const reply = await deleteSession(id);
    const body = await readJson(reply);
    if (reply.ok && body && body.status === "success" && Array.isArray(body.files)) return body.files[0] || null;
  } catch (_) {
    // The PC is out of reach: it drops the partial file itself a day later.
  }
  return null;
}

// ---- wake_lock.js
// A phone that locks its screen halts the upload; the page keeps it awake while files are on their way.

let wakeLock = null;

async function updateWakeLock() {
  if (!("wakeLock" in navigator)) return;
  try {
    if (uploading() && !wakeLock && document.visibilityState === "visible") {
      wakeLock = await navigator.wakeLock.request("screen");
      wakeLock.addEventListener("release", () => {
        wakeLock = null;
      });
    } else if (!uploading() && wakeLock) {
      const lock = wakeLock;
      wakeLock = null;
      await lock.release();
    }
  } catch (_) {
    wakeLock = null;
  }
}

// ---- queue.js
// The upload queue: picked files become transfers, at most MAX_PARALLEL send at once, the rest wait
// their turn; a failed or cancelled one can be sent again, any unfinished one cancelled. What was on
// its way before a reload is shown as paused until its file is picked once more or the user lets it go.

const MAX_PARALLEL = 3;

// Hooks the queue to the transfers' rows and endings, and brings back what was on its way.
function startQueue() {
  onTransferEnded(pump);
  onTransferAction((item, action) => {
    if (action === "retry") retry(item);
    else if (action === "cancel") cancel(item);
    else if (action === "pick") el.fileInput.click();
    else if (action === "dismiss") dismiss(item);
  });
  restoreQueue();
}

// Files picked again that this page had saved on the PC already: held back until the user says
// "send anyway".
let skipped = [];

async function addFiles(files, { again = false } = {}) {
  const list = Array.from(files || []);
  if (!list.length) return;
  const added = [];
  const held = [];
  for (const file of list) {
    if (!again && savedBefore(fileKey(file))) {
      held.push(file);
      continue;
    }
    // The same file picked again after a reload takes up its paused transfer.
    const paused = await pausedTransferFor(file);
    if (paused) {
      paused.file = file;
      paused.key = fileKey(file);
      paused.name = file.name || paused.name;
      moveTo(paused, "queued");
      added.push(paused);
    } else {
      const item = newTransfer(file);
      transfers.push(item);
      added.push(item);
    }
  }
  skipped = held;
  showSkipped();
  resetProgressAnnouncements();
  renderTransfers();
  showTransfers();
  if (added.length) announce(t("ann_added", { n: added.length }));
  pump();
  renderOverall();
}

function showSkipped() {
  el.skippedNote.hidden = !skipped.length;
  if (!skipped.length) return;
  el.skippedText.textContent = t("skipped_note", { n: skipped.length });
  announce(t("skipped_note", { n: skipped.length }));
}

// "Send anyway": the held-back files go like any others (the PC saves them under new names).
function sendSkipped() {
  const files = skipped;
  skipped = [];
  showSkipped();
  addFiles(files, { again: true });
}

// The paused transfer of this file: the same name, size and date, or, with a new date (a phone hands
// over a fresh copy at each pick), the same name and size and the same bytes in the chunks the PC took.
async function pausedTransferFor(file) {
  const paused = transfers.filter((item) => item.state === "detached");
  const key = fileKey(file);
  const exact = paused.find((item) => item.key === key);
  if (exact) return exact;
  for (const item of paused) {
    if (nameSizeKey(item.key) !== nameSizeKey(key)) continue;
    if (await sameChunks(file, item)) return item;
  }
  return null;
}

async function sameChunks(file, item) {
  const checks = Object.entries(item.checks || {});
  if (!checks.length || !item.chunkSize) return false;
  try {
    for (const [index, hash] of checks) {
      const start = Number(index) * item.chunkSize;
      const bytes = await file.slice(start, start + item.chunkSize).arrayBuffer();
      if ((await sha256Hex(bytes)) !== hash) return false;
    }
    return item.state === "detached";
  } catch (_) {
    return false;
  }
}

function pump() {
  while (activeCount() < MAX_PARALLEL) {
    const next = transfers.find((item) => item.state === "queued");
    if (!next) break;
    send(next);
  }
  pumpChunks();
  updateWakeLock();
}

function send(item) {
  moveTo(item, "sending");
  item.reason = "";
  item.started = performance.now();
  item.startLoaded = item.loaded;
  item.attempt += 1;
  startProgress(item);
  renderTransfer(item);
  sendFile(item);
}

function retry(item) {
  if ((item.state !== "failed" && item.state !== "cancelled") || !item.file) return;
  moveTo(item, "queued");
  resetLoaded(item, ackedBytes(item));
  item.reason = "";
  item.hashFailures = {};
  item.restarts = 0;
  resetProgressAnnouncements();
  renderTransfer(item);
  pump();
  renderOverall();
}

function retryFailed() {
  for (const item of transfers) if (item.state === "failed") retry(item);
}

// "Cancel all": every file on its way or waiting for its turn. The queued ones go first, so that
// none of them starts as a slot frees up.
function cancelAll() {
  const busy = transfers.filter((item) => isBusy(item) && item.state !== "cancelling");
  for (const item of busy.filter((each) => each.state === "queued")) cancel(item);
  for (const item of busy.filter((each) => each.state !== "queued")) cancel(item);
}

// The user stops a transfer: the PC drops what it has of the file at once. If the PC took the last
// chunk before the cancel reached it, the file is saved, and the row says so.
async function cancel(item) {
  if (isSettled(item) || item.state === "detached" || item.state === "cancelling") return;
  if (item.xhr) {
    cancelRaw(item);
    return;
  }
  if (!item.session) {
    abortChunks(item);
    resetLoaded(item, 0);
    cancelled(item);
    return;
  }
  cancelling(item);
  const record = await dropSession(item);
  if (record) {
    finishWithRecord(item, record);
    return;
  }
  resetLoaded(item, 0);
  cancelled(item);
}

// A paused transfer the user lets go: the PC drops its partial file, the row goes (or shows the file
// saved, if the PC had finished it meanwhile).
async function dismiss(item) {
  if (item.state !== "detached") return;
  moveTo(item, "cancelling");
  renderTransfer(item);
  const record = await dropSession(item);
  if (record) finishWithRecord(item, record);
  else removeTransfer(item);
}

// What was on its way when the page was last closed: shown until the user picks the file again.
function restoreQueue() {
  for (const [id, entry] of resumableSessions()) {
    const item = newTransfer(null, {
      key: entry.key,
      name: String(entry.name || t("unknown_file")),
      size: Number(entry.size) || 0,
      state: "detached",
      loaded: Number(entry.received) || 0,
      shown: Number(entry.received) || 0,
      session: { id },
      chunkSize: Number(entry.chunkSize) || 0,
      checks: entry.checks && typeof entry.checks === "object" ? entry.checks : {},
    });
    transfers.push(item);
    checkDetached(item);
  }
  if (transfers.length) {
    el.transfers.hidden = false;
    renderTransfers();
    renderOverall();
  }
}

// The PC may have finished the file (its last reply lost) or forgotten the session meanwhile.
async function checkDetached(item) {
  let session;
  try {
    const reply = await fetchSession(item.session.id);
    if (reply.status === 404) {
      forgetSession(item.session.id);
      if (item.state === "detached") removeTransfer(item);
      return;
    }
    if (!reply.ok) return;
    session = await reply.json();
  } catch (_) {
    return;
  }
  if (item.state !== "detached") return;
  if (session.complete && session.file) {
    finishWithRecord(item, session.file);
    return;
  }
  setLoaded(item, Number(session.received_bytes) || item.loaded);
  item.chunkSize = Number(session.chunk_size) || item.chunkSize;
  renderTransfer(item);
  renderOverall();
}

// ---- drop.js
// Files dropped anywhere on the page (with an overlay while they hover) or pasted go into the queue.
// Folders cannot be sent; dropping one says so.

let dragDepth = 0;

function hasFiles(event) {
  const types = event.dataTransfer && event.dataTransfer.types;
  return Boolean(types) && Array.from(types).includes("Files");
}

// The dropped files, and how many folders were among them.
function droppedFiles(dataTransfer) {
  const files = [];
  let folders = 0;
  const items = dataTransfer.items ? Array.from(dataTransfer.items) : [];
  if (items.length) {
    for (const entry of items) {
      if (entry.kind !== "file") continue;
      const probe = typeof entry.webkitGetAsEntry === "function" ? entry.webkitGetAsEntry() : null;
      if (probe && probe.isDirectory) {
        folders += 1;
        continue;
      }
      const file = entry.getAsFile();
      if (file) files.push(file);
    }
  } else {
    files.push(...Array.from(dataTransfer.files || []));
  }
  return { files, folders };
}

function dropped(event) {
  if (!hasFiles(event)) return;
  event.preventDefault();
  dragDepth = 0;
  el.dropOverlay.hidden = true;
  const { files, folders } = droppedFiles(event.dataTransfer);
  if (folders) {
    showToast(t("err_folder_drop"));
    announce(t("err_folder_drop"), true);
  }
  addFiles(files);
}

function pasted(event) {
  const target = event.target;
  if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
  const files = event.clipboardData ? Array.from(event.clipboardData.files || []) : [];
  if (files.length) {
    event.preventDefault();
    addFiles(files);
  }
}

function setupDrop() {
  document.addEventListener("dragenter", (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    dragDepth += 1;
    el.dropOverlay.hidden = false;
  });
  document.addEventListener("dragover", (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("dragleave", (event) => {
    if (!hasFiles(event)) return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (!dragDepth) el.dropOverlay.hidden = true;
  });
  document.addEventListener("drop", dropped);
  document.addEventListener("paste", pasted);
}

// ---- open_folder.js
// The button that opens the save folder on the PC's screen.

// After each /api/info refresh: the button is for the PC's own network only.
function showFolderControl(info) {
  el.folderRow.hidden = servedThroughTunnel(info);
}

async function openFolder() {
  el.folderBtn.disabled = true;
  try {
    await getJson("/api/open-folder", { method: "POST" });
    showToast(t("folder_opened"));
    announce(t("folder_opened"));
  } catch (_) {
    showToast(t("folder_failed"));
    announce(t("folder_failed"), true);
  }
  el.folderBtn.disabled = false;
}

// ---- shortcut.js
// The share-sheet shortcut's download link.

// The link stays a real download link; the check only turns a missing file into a calm message.
async function downloadShortcut(event) {
  if (!window.fetch || !window.URL || !URL.createObjectURL) return;
  event.preventDefault();
  el.shortcutMsg.textContent = "";
  try {
    const reply = await fetch("/shortcut/download", { cache: "no-store" });
    if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
    const blob = await reply.blob();
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = "Vyrel_Gonder.shortcut";
    document.body.append(link);
    link.click();
    link.remove();
    window.setTimeout(() => URL.revokeObjectURL(url), 10000);
  } catch (_) {
    el.shortcutMsg.textContent = t("shortcut_missing");
  }
}

// ---- app.js
// Vyrel's browser page: picks files, streams each one to the PC in checked chunks, shows what the PC
// has received (live over /ws) and offers the shortcut and the tunnel. This module starts the page and
// ties its parts together; each part is a module of its own beside it. ES modules, no dependencies, no
// build step, no request outside this origin.

const FILES_WITHOUT_CHANNEL_MS = 3000;

// Every text on the page in the current language.
function showLanguage() {
  applyLanguage();
  renderLive();
  renderInfo();
  renderTunnel();
  renderTransfers();
  renderOverall();
  renderReceived();
  renderShared();
}

function wireControls() {
  el.pickBtn.addEventListener("click", () => el.fileInput.click());
  el.fileInput.addEventListener("change", () => {
    addFiles(el.fileInput.files);
    // Picking the same files again must fire "change" again.
    el.fileInput.value = "";
  });
  el.langBtn.addEventListener("click", () => {
    setLanguage(language() === "tr" ? "en" : "tr");
    showLanguage();
  });
  el.retryAllBtn.addEventListener("click", retryFailed);
  el.cancelAllBtn.addEventListener("click", cancelAll);
  el.sendAnywayBtn.addEventListener("click", sendSkipped);
  el.clearBtn.addEventListener("click", clearDone);
  el.folderBtn.addEventListener("click", openFolder);
  el.tunnelSwitch.addEventListener("click", toggleTunnel);
  el.shortcutBtn.addEventListener("click", downloadShortcut);
  for (const button of document.querySelectorAll("[data-copy]")) {
    button.addEventListener("click", () => copyFrom($(button.dataset.copy), button));
  }
  setupDrop();
  setupShared();
}

function watchPage() {
  window.addEventListener("beforeunload", (event) => {
    if (!uploading()) return;
    event.preventDefault();
    event.returnValue = t("leave_warning");
  });
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") return;
    // A phone that was locked: carry on with the uploads at once rather than at the next retry.
    resumeAllWaiting();
    updateWakeLock();
    reconnectIfClosed();
    refreshInfo();
  });
  window.addEventListener("online", () => {
    noteOnline(true);
    resumeAllWaiting();
    reconnectIfClosed();
  });
  window.addEventListener("offline", () => noteOnline(false));
  onConnectionChanged(() => {
    renderLive();
    renderOverall();
  });
}

// iPhone, iPod, and the iPad (which names itself a Mac, but one with a touch screen): the HEIC hint and
// the Shortcuts card are for them only.
function isIos() {
  return /iPhone|iPad|iPod/.test(navigator.userAgent) || (/Macintosh/.test(navigator.userAgent) && navigator.maxTouchPoints > 1);
}

function start() {
  loadLanguage();
  // Phones and tablets cannot drop files onto a page; the drop hint is for desktop browsers.
  const touchOnly = navigator.maxTouchPoints > 0 && window.matchMedia("(max-width: 820px)").matches;
  document.documentElement.classList.toggle("touch", touchOnly);
  document.documentElement.classList.toggle("ios", isIos());
  wireControls();
  watchPage();
  onInfoRefreshed(showTunnelFromInfo);
  onInfoRefreshed(showFolderControl);
  // Uploads waiting for the connection go on as soon as the live channel finds the PC again.
  onLiveOpened(resumeAllWaiting);
  showLanguage();
  startQueue();
  refreshInfo();
  // The list of received files comes once the live channel is open, so that nothing saved in between
  // is missed; without a channel it is asked for once all the same.
  connectLive();
  window.setTimeout(() => {
    if (!filesListed()) refreshFiles();
  }, FILES_WITHOUT_CHANNEL_MS);
}

start();
