// Vyrel's browser page: picks files, streams each one to the PC as its own raw-body POST,
// shows what the PC has received (live over /ws) and offers the shortcut and the tunnel.
// Plain script, no dependencies, no request outside this origin.
"use strict";

(() => {
  const MAX_PARALLEL = 3;
  const SPEED_WINDOW_MS = 3000;
  const WS_PING_MS = 25000;
  const TUNNEL_POLL_MS = 1500;
  const TUNNEL_POLL_LIMIT_MS = 5 * 60 * 1000;
  const RECEIVED_LIMIT = 200;
  const LANG_KEY = "vyrel.lang";

  // Where the desktop window has the same text, the words are the window's.
  const TEXTS = {
    tr: {
      title: "Vyrel — Kayıpsız Dosya Aktarımı",
      brand_tagline: "iPhone & PC Kayıpsız Dosya Aktarımı",
      lang_btn: "🌐 EN",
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
      retry_all: "Tümünü yeniden dene",
      clear_done: "Bitenleri temizle",
      overall_progress: "{done} / {total} dosya · {sent} / {size}",
      overall_speed: " · {speed}",
      overall_eta: " · ~{eta}",
      overall_done: "✓ {n} dosya bilgisayara kaydedildi",
      overall_failed: "{ok} kaydedildi, {failed} gönderilemedi",
      eta_s: "{n} sn",
      eta_m: "{n} dk",
      eta_h: "{h} sa {m} dk",
      st_queued: "Sırada",
      st_sending: "{sent} / {size}",
      st_saving: "Bilgisayara yazılıyor…",
      st_waiting: "Bağlantı bekleniyor… {sent} / {size}",
      st_detached: "Devam etmek için bu dosyayı yeniden seçin · {sent} / {size}",
      st_done: "✓ Kaydedildi · {size}",
      st_done_speed: "✓ Kaydedildi · {size} · {speed}",
      cancel: "İptal",
      retry: "Tekrar dene",
      cancel_label: "{name} gönderimini iptal et",
      retry_label: "{name} dosyasını yeniden gönder",
      err_network: "Bağlantı koptu. Wi-Fi’yi ve bilgisayarın açık olduğunu kontrol edip tekrar deneyin.",
      err_cancelled: "İptal edildi.",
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
      ann_progress: "Genel ilerleme {pct}.",
      ann_all_done: "Tüm dosyalar kaydedildi.",
      right_title: "Aktarım Geçmişi",
      file_count: "dosya",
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
      tunnel_unavailable: "Tünel şu an kullanılamıyor.",
      tunnel_failed: "Tünel değiştirilemedi. Tekrar deneyin.",
      copy: "Kopyala",
      copied: "Kopyalandı ✓",
      copy_manual: "Seçildi — kopyalamak için basılı tutun",
      shortcut_title: "📲 Kestirmelere Ekle",
      shortcut_desc: "Herhangi bir uygulamada Paylaş menüsünden tek dokunuşla gönderin.",
      shortcut_download: "Kestirmeyi indir",
      shortcut_missing: "Kestirme dosyası şu an hazırlanamıyor; aşağıdaki adımlarla elle kurabilirsiniz.",
      shortcut_step1: "İndirilen “Vyrel_Gonder.shortcut” dosyasını Dosyalar uygulamasında açın ve “Kestirme Ekle”ye dokunun.",
      shortcut_step2: "Sonra bir fotoğrafta ya da dosyada Paylaş’a dokunup “Vyrel_Gonder”i seçin.",
      manual_summary: "Kestirme içe aktarılmıyor mu? Elle kurun",
      manual_intro: "iOS 15’ten beri Kestirmeler uygulaması imzasız kestirme dosyalarını kabul etmiyor. Aynı kestirmeyi bir dakikada kendiniz kurabilirsiniz:",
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
      lang_btn: "🌐 TR",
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
      retry_all: "Retry all",
      clear_done: "Clear finished",
      overall_progress: "{done} / {total} files · {sent} / {size}",
      overall_speed: " · {speed}",
      overall_eta: " · ~{eta}",
      overall_done: "✓ {n} files saved on the PC",
      overall_failed: "{ok} saved, {failed} failed",
      eta_s: "{n} s",
      eta_m: "{n} min",
      eta_h: "{h} h {m} min",
      st_queued: "Waiting",
      st_sending: "{sent} / {size}",
      st_saving: "Writing to the PC…",
      st_waiting: "Waiting for the connection… {sent} / {size}",
      st_detached: "Pick this file again to resume · {sent} / {size}",
      st_done: "✓ Saved · {size}",
      st_done_speed: "✓ Saved · {size} · {speed}",
      cancel: "Cancel",
      retry: "Retry",
      cancel_label: "Cancel sending {name}",
      retry_label: "Send {name} again",
      err_network: "The connection dropped. Check the Wi-Fi and that the PC is on, then retry.",
      err_cancelled: "Cancelled.",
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
      ann_done: "{name} saved.",
      ann_failed: "{name} failed: {reason}",
      ann_progress: "Overall progress {pct}.",
      ann_all_done: "All files saved.",
      right_title: "Transfer History",
      file_count: "files",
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
      tunnel_unavailable: "The tunnel is not available right now.",
      tunnel_failed: "The tunnel could not be switched. Please retry.",
      copy: "Copy",
      copied: "Copied ✓",
      copy_manual: "Selected — press and hold to copy",
      shortcut_title: "📲 Add to Shortcuts",
      shortcut_desc: "Send with one tap from the Share menu of any app.",
      shortcut_download: "Download the shortcut",
      shortcut_missing: "The shortcut file cannot be made right now; you can build it by hand with the steps below.",
      shortcut_step1: "Open the downloaded “Vyrel_Gonder.shortcut” in the Files app and tap “Add Shortcut”.",
      shortcut_step2: "Then tap Share on any photo or file and choose “Vyrel_Gonder”.",
      manual_summary: "Shortcut won’t import? Build it by hand",
      manual_intro: "Since iOS 15 the Shortcuts app refuses unsigned shortcut files. You can build the same shortcut yourself in a minute:",
      upload_url_label: "Upload address",
      manual_step1: "In Shortcuts, tap + for a new shortcut; in its details turn on “Show in Share Sheet” (input from the Share Sheet).",
      manual_step2: "Add the action “Repeat with Each” over the “Shortcut Input”.",
      manual_step3: "Inside the loop add “Get Contents of URL”: URL the address above, Method POST, Request Body “Form”, a field named file of type File set to “Repeat Item”.",
      manual_step4: "Save it. It now shows up in the Share menu.",
      leave_warning: "Files are still being sent. Leaving now stops them.",
      pct: "{n}%",
    },
  };

  // The tunnel's status texts come from the PC in Turkish; the English page shows them in English.
  const TUNNEL_STATUS_EN = [
    [/^Kapalı$/, "Off"],
    [/^Başlatılıyor\.\.\.$/, "Starting..."],
    [/^Cloudflare Tunnel indiriliyor\.\.\.$/, "Downloading Cloudflare Tunnel..."],
    [/^İndirme tamamlandı\.$/, "Download complete."],
    [/^İndirme hatası: /, "Download error: "],
    [/^Cloudflare indirilemedi\.$/, "Could not download Cloudflare."],
    [/^Tünel başlatılıyor\.\.\.$/, "Starting tunnel..."],
    [/^Aktif: /, "Active: "],
    [/^Tünel hatası: /, "Tunnel error: "],
  ];
  const TUNNEL_FAILURE = /^(İndirme hatası|Cloudflare indirilemedi|Tünel hatası)/;

  const CATEGORY_ICONS = { photo: "📸", video: "🎬", document: "📄", audio: "🎵", archive: "📦" };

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
    overallText: $("overall-text"),
    overallPct: $("overall-pct"),
    overallBar: $("overall-bar"),
    retryAllBtn: $("retry-all-btn"),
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
  };

  const state = {
    lang: "tr",
    info: null,
    transfers: [],
    nextId: 1,
    received: [],
    receivedKeys: new Set(),
    ownKeys: new Set(),
    receivedSeq: 0,
    lastAnnouncedDecile: -1,
    tunnel: { running: false, url: null, status: "", starting: false, busy: false },
    tunnelPollTimer: 0,
    tunnelPollUntil: 0,
    wakeLock: null,
  };

  // ---------- texts ----------

  function t(key, vars) {
    let text = TEXTS[state.lang][key];
    if (text === undefined) text = TEXTS.tr[key];
    if (text === undefined) return key;
    if (vars) text = text.replace(/\{(\w+)\}/g, (m, name) => (name in vars ? String(vars[name]) : m));
    return text;
  }

  function pct(n) {
    return t("pct", { n });
  }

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

  function applyLanguage() {
    const lang = state.lang;
    document.documentElement.lang = lang;
    document.title = t("title");
    for (const node of document.querySelectorAll("[data-i18n]")) {
      node.textContent = t(node.dataset.i18n);
    }
    el.langBtn.textContent = t("lang_btn");
    el.langBtn.setAttribute("lang", lang === "tr" ? "en" : "tr");
    el.langBtn.setAttribute("aria-label", t("lang_btn_label"));
    renderLive();
    renderInfo();
    renderTunnel();
    for (const item of state.transfers) renderTransfer(item);
    renderOverall();
    renderReceived();
  }

  function setLanguage(lang) {
    state.lang = lang === "en" ? "en" : "tr";
    try {
      localStorage.setItem(LANG_KEY, state.lang);
    } catch (_) {
      // Private browsing may refuse storage; the choice then lasts for this visit only.
    }
    applyLanguage();
  }

  // ---------- announcements ----------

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

  // ---------- requests ----------

  async function getJson(path, options) {
    const reply = await fetch(path, { cache: "no-store", ...options });
    if (!reply.ok) {
      const error = new Error(`HTTP ${reply.status}`);
      error.status = reply.status;
      throw error;
    }
    return reply.json();
  }

  // ---------- info ----------

  async function refreshInfo() {
    try {
      state.info = await getJson("/api/info");
      applyTunnelFromInfo(state.info);
    } catch (_) {
      state.info = null;
    }
    renderInfo();
    renderTunnel();
  }

  function localAddress(info) {
    return String(info.local_url || "").replace(/^https?:\/\//, "");
  }

  function renderInfo() {
    const info = state.info;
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

  // ---------- tunnel ----------

  function applyTunnelFromInfo(info) {
    const tunnel = state.tunnel;
    tunnel.running = Boolean(info.tunnel_running);
    tunnel.url = info.tunnel_url || null;
    tunnel.status = info.tunnel_status || "";
    if (tunnel.url || TUNNEL_FAILURE.test(tunnel.status)) {
      tunnel.starting = false;
    } else if (!tunnel.running && tunnel.status === "Kapalı" && Date.now() - (tunnel.startedAt || 0) > 10000) {
      // Stopped elsewhere (the window), or the start never got going.
      tunnel.starting = false;
    } else if (tunnel.running || /başlatılıyor|indiriliyor|tamamlandı/i.test(tunnel.status)) {
      // Started from the window, at start-up or from another page: the address is still on its way.
      tunnel.starting = true;
    }
    if (!tunnel.running && !tunnel.starting) tunnel.url = null;
    if (tunnel.starting) scheduleTunnelPoll();
    else state.tunnelPollUntil = 0;
  }

  function tunnelStatusText(status) {
    if (state.lang !== "en") return status;
    for (const [pattern, english] of TUNNEL_STATUS_EN) {
      if (pattern.test(status)) return status.replace(pattern, english);
    }
    return status;
  }

  function renderTunnel() {
    const tunnel = state.tunnel;
    const on = tunnel.running || tunnel.starting;
    el.tunnelSwitch.setAttribute("aria-checked", on ? "true" : "false");
    el.tunnelSwitch.setAttribute("aria-busy", tunnel.starting || tunnel.busy ? "true" : "false");
    el.tunnelSwitch.disabled = tunnel.busy;
    el.tunnelStatus.classList.toggle("ok", Boolean(tunnel.url));
    el.tunnelStatus.classList.toggle("bad", TUNNEL_FAILURE.test(tunnel.status) || tunnel.error === true);
    if (tunnel.message) {
      el.tunnelStatus.textContent = tunnel.message;
    } else if (tunnel.starting && !tunnel.url) {
      const detail = tunnel.status && !/^Başlatılıyor/.test(tunnel.status) ? ` — ${tunnelStatusText(tunnel.status)}` : "";
      el.tunnelStatus.textContent = t("tunnel_loading") + detail;
    } else {
      el.tunnelStatus.textContent = tunnelStatusText(tunnel.status || "Kapalı");
    }
    el.tunnelUrlBox.hidden = !tunnel.url;
    if (tunnel.url && el.tunnelUrl.value !== tunnel.url) el.tunnelUrl.value = tunnel.url;
  }

  // No event tells when the public address is ready, so the page asks while a start is under way.
  function scheduleTunnelPoll() {
    if (!state.tunnelPollUntil) state.tunnelPollUntil = Date.now() + TUNNEL_POLL_LIMIT_MS;
    if (state.tunnelPollTimer) return;
    state.tunnelPollTimer = window.setTimeout(async () => {
      state.tunnelPollTimer = 0;
      if (!state.tunnel.starting) {
        state.tunnelPollUntil = 0;
        return;
      }
      if (Date.now() > state.tunnelPollUntil) {
        // Give up waiting; the switch then shows whatever status the PC reports.
        state.tunnelPollUntil = 0;
        state.tunnel.starting = false;
        renderTunnel();
        return;
      }
      await refreshInfo();
    }, TUNNEL_POLL_MS);
  }

  async function toggleTunnel() {
    const tunnel = state.tunnel;
    if (tunnel.busy) return;
    tunnel.busy = true;
    tunnel.message = "";
    tunnel.error = false;
    renderTunnel();
    try {
      const reply = await getJson("/api/tunnel/toggle", { method: "POST" });
      if (reply.running) {
        tunnel.startedAt = Date.now();
        tunnel.starting = true;
        tunnel.running = true;
        tunnel.status = "Başlatılıyor...";
        state.tunnelPollUntil = 0;
        scheduleTunnelPoll();
      } else {
        tunnel.starting = false;
        tunnel.running = false;
        tunnel.url = null;
        tunnel.status = "Kapalı";
      }
    } catch (error) {
      tunnel.error = true;
      tunnel.message = error.status === 404 || error.status === 405 ? t("tunnel_unavailable") : t("tunnel_failed");
    }
    tunnel.busy = false;
    renderTunnel();
    // The upload address (for the shortcut) follows the tunnel.
    refreshInfo();
  }

  function applyTunnelEvent(data) {
    const tunnel = state.tunnel;
    tunnel.running = Boolean(data.running);
    tunnel.url = data.url || null;
    tunnel.status = data.status || "";
    tunnel.message = "";
    tunnel.error = false;
    tunnel.starting = tunnel.running && !tunnel.url;
    if (tunnel.starting) {
      tunnel.startedAt = Date.now();
      state.tunnelPollUntil = 0;
      scheduleTunnelPoll();
    }
    renderTunnel();
    refreshInfo();
  }

  // ---------- received list ----------

  function recordKey(record) {
    return `${record.path || record.name}|${record.date} ${record.timestamp}|${record.size}`;
  }

  // "dd.mm.yyyy" and "HH:MM:SS" turned into one text that sorts by time.
  function sortKey(record) {
    const d = /^(\d{2})\.(\d{2})\.(\d{4})$/.exec(record.date || "");
    const date = d ? `${d[3]}${d[2]}${d[1]}` : "00000000";
    return `${date} ${record.timestamp || "00:00:00"}`;
  }

  function addReceived(record, { own = false, fresh = false } = {}) {
    if (!record || typeof record !== "object") return false;
    const key = recordKey(record);
    if (own) state.ownKeys.add(key);
    if (state.receivedKeys.has(key)) {
      if (own) renderReceived();
      return false;
    }
    state.receivedKeys.add(key);
    state.received.push({ record, key, seq: state.receivedSeq++, sort: sortKey(record), fresh });
    state.received.sort((a, b) => (a.sort === b.sort ? b.seq - a.seq : a.sort < b.sort ? 1 : -1));
    while (state.received.length > RECEIVED_LIMIT) {
      state.receivedKeys.delete(state.received.pop().key);
    }
    return true;
  }

  async function refreshFiles() {
    try {
      const reply = await getJson("/api/files");
      const files = Array.isArray(reply.files) ? reply.files : [];
      // Newest first in the reply: add from the oldest so ties keep the reply's order.
      for (let i = files.length - 1; i >= 0; i--) addReceived(files[i]);
      renderReceived();
    } catch (_) {
      // Without the list the page still shows what arrives from now on.
    }
  }

  function todayText() {
    const now = new Date();
    const two = (n) => String(n).padStart(2, "0");
    return `${two(now.getDate())}.${two(now.getMonth() + 1)}.${now.getFullYear()}`;
  }

  function renderReceived() {
    const today = todayText();
    const fragment = document.createDocumentFragment();
    for (const entry of state.received) {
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
      name.textContent = record.name || t("unknown_file");
      name.title = record.name || "";
      const meta = document.createElement("span");
      meta.className = "r-meta";
      const parts = [record.formatted_size || formatSize(record.size)];
      if (record.timestamp) parts.push(record.date && record.date !== today ? `${record.date} ${record.timestamp}` : record.timestamp);
      if (record.speed && record.speed !== "-" && record.size >= 1048576) parts.push(record.speed);
      meta.textContent = parts.join(" · ");
      body.append(name, meta);
      li.append(icon, body);
      if (state.ownKeys.has(entry.key)) {
        const tag = document.createElement("span");
        tag.className = "r-tag";
        tag.textContent = t("this_device");
        li.append(tag);
      }
      fragment.append(li);
    }
    el.receivedList.replaceChildren(fragment);
    el.receivedEmpty.hidden = state.received.length > 0;
    el.countBadge.textContent = `${state.received.length} ${t("file_count")}`;
  }

  // ---------- live events ----------

  let ws = null;
  let wsAttempt = 0;
  let wsRetryTimer = 0;
  let wsPingTimer = 0;
  let wsEverOpen = false;

  function renderLive() {
    const open = ws && ws.readyState === WebSocket.OPEN;
    el.livePill.classList.toggle("pill-live", Boolean(open));
    el.livePill.classList.toggle("pill-wait", !open);
    el.liveText.textContent = open ? t("live_ok") : wsEverOpen ? t("live_lost") : t("live_wait");
  }

  function connectLive() {
    window.clearTimeout(wsRetryTimer);
    wsRetryTimer = 0;
    if (ws && (ws.readyState === WebSocket.OPEN || ws.readyState === WebSocket.CONNECTING)) return;
    const scheme = location.protocol === "https:" ? "wss:" : "ws:";
    let socket;
    try {
      socket = new WebSocket(`${scheme}//${location.host}/ws`);
    } catch (_) {
      scheduleReconnect();
      return;
    }
    ws = socket;
    socket.addEventListener("open", () => {
      wsAttempt = 0;
      wsEverOpen = true;
      renderLive();
      // Whatever arrived while the channel was down (or before it first opened) comes from the list.
      refreshFiles();
      refreshInfo();
      window.clearInterval(wsPingTimer);
      // The PC ignores what pages send; a small message now and then keeps proxies from closing an idle line.
      wsPingTimer = window.setInterval(() => {
        if (socket.readyState === WebSocket.OPEN) socket.send("ping");
      }, WS_PING_MS);
    });
    socket.addEventListener("message", (event) => {
      let message;
      try {
        message = JSON.parse(event.data);
      } catch (_) {
        return;
      }
      if (!message || typeof message !== "object") return;
      if (message.event === "file_received") {
        if (addReceived(message.data, { fresh: true })) {
          renderReceived();
          announce(t("ann_received", { name: message.data.name || t("unknown_file") }));
        }
      } else if (message.event === "tunnel_updated" && message.data) {
        applyTunnelEvent(message.data);
      }
    });
    socket.addEventListener("close", () => {
      if (ws !== socket) return;
      window.clearInterval(wsPingTimer);
      ws = null;
      renderLive();
      scheduleReconnect();
    });
  }

  function scheduleReconnect() {
    if (wsRetryTimer) return;
    const delay = Math.min(15000, 1000 * 2 ** Math.min(wsAttempt, 4)) + Math.random() * 400;
    wsAttempt += 1;
    wsRetryTimer = window.setTimeout(connectLive, delay);
  }

  // ---------- uploads ----------
  //
  // Every file goes up in chunks through /api/upload/session (docs/upload-protocol.md): CHUNKS_IN_FLIGHT
  // chunk requests at once across the page, each with its SHA-256, so a lost connection, a locked phone
  // or a reload costs at most the chunks that were on their way. A PC without that route gets the file
  // as one raw POST instead.

  const CHUNKS_IN_FLIGHT = 3;
  const SESSIONS_KEY = "vyrel.uploads";
  const SESSION_PATH = "/api/upload/session";
  // The PC forgets a session a day after its last chunk; so does the page.
  const SESSION_MAX_AGE_MS = 24 * 3600 * 1000;
  // A chunk whose bytes make no progress for this long is given up and sent again.
  const CHUNK_STALL_MS = 20000;
  const CHUNK_REPLY_WAIT_MS = 60000;
  const HASH_RETRIES = 3;
  const RETRY_MAX_MS = 15000;

  let chunkedAvailable = null; // null: not known yet; false: the PC only takes raw uploads
  let chunksInFlight = 0;

  function fileKey(file) {
    return `${file.name}|${file.size}|${file.lastModified}`;
  }

  // ---- the queue kept in localStorage, so that a reload can resume what it was sending ----

  function loadSessions() {
    try {
      const value = JSON.parse(localStorage.getItem(SESSIONS_KEY) || "{}");
      return value && typeof value === "object" && !Array.isArray(value) ? value : {};
    } catch (_) {
      return {};
    }
  }

  function saveSessions(sessions) {
    try {
      localStorage.setItem(SESSIONS_KEY, JSON.stringify(sessions));
    } catch (_) {
      // Without storage a reload starts the file over; nothing else changes.
    }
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
    const used = new Set(state.transfers.filter((each) => each !== item && each.session).map((each) => each.session.id));
    for (const [id, entry] of Object.entries(sessions)) {
      if (entry && entry.key === item.key && !used.has(id)) return id;
    }
    return null;
  }

  function newTransfer(file, extra = {}) {
    return {
      id: state.nextId++,
      file,
      key: file ? fileKey(file) : "",
      name: (file && file.name) || t("unknown_file"),
      size: file ? file.size : 0,
      state: "queued",
      loaded: 0,
      samples: [],
      speed: 0,
      reason: "",
      record: null,
      xhr: null,
      node: null,
      session: null,
      pending: [],
      inflight: new Map(),
      done: new Set(),
      hashFailures: {},
      attempt: 0,
      restarts: 0,
      retryTimer: 0,
      retryCount: 0,
      ...extra,
    };
  }

  // What was on its way when the page was last closed: shown until the user picks the file again.
  function restoreQueue() {
    const sessions = loadSessions();
    let changed = false;
    for (const [id, entry] of Object.entries(sessions)) {
      if (!entry || typeof entry.key !== "string" || !(Date.now() - entry.updated < SESSION_MAX_AGE_MS)) {
        delete sessions[id];
        changed = true;
        continue;
      }
      const item = newTransfer(null, {
        key: entry.key,
        name: String(entry.name || t("unknown_file")),
        size: Number(entry.size) || 0,
        state: "detached",
        loaded: Number(entry.received) || 0,
        session: { id },
      });
      state.transfers.push(item);
      checkDetached(item);
    }
    if (changed) saveSessions(sessions);
    if (state.transfers.length) {
      el.transfers.hidden = false;
      for (const item of state.transfers) renderTransfer(item);
      renderOverall();
    }
  }

  // The PC may have finished the file (its last reply lost) or forgotten the session meanwhile.
  async function checkDetached(item) {
    let session;
    try {
      const reply = await fetch(`${SESSION_PATH}/${item.session.id}`, { cache: "no-store" });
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
    item.loaded = Number(session.received_bytes) || item.loaded;
    renderTransfer(item);
    renderOverall();
  }

  function removeTransfer(item) {
    state.transfers = state.transfers.filter((each) => each !== item);
    if (item.node) item.node.remove();
    renderOverall();
  }

  function addFiles(files) {
    const list = Array.from(files || []);
    if (!list.length) return;
    for (const file of list) {
      const key = fileKey(file);
      // The same file picked again after a reload takes up its old transfer.
      const detached = state.transfers.find((item) => item.state === "detached" && item.key === key);
      if (detached) {
        detached.file = file;
        detached.name = file.name || detached.name;
        detached.state = "queued";
      } else {
        state.transfers.push(newTransfer(file));
      }
    }
    el.transfers.hidden = false;
    state.lastAnnouncedDecile = -1;
    for (const item of state.transfers) renderTransfer(item);
    announce(t("ann_added", { n: list.length }));
    pump();
    renderOverall();
  }

  function isActive(item) {
    return item.state === "sending" || item.state === "saving" || item.state === "waiting";
  }

  function activeCount() {
    return state.transfers.filter(isActive).length;
  }

  function pump() {
    while (activeCount() < MAX_PARALLEL) {
      const next = state.transfers.find((item) => item.state === "queued");
      if (!next) break;
      send(next);
    }
    pumpChunks();
    updateWakeLock();
  }

  function startProgress(item) {
    item.samples = [{ time: performance.now(), loaded: item.loaded }];
    item.speed = 0;
  }

  function noteProgress(item) {
    const now = performance.now();
    item.samples.push({ time: now, loaded: item.loaded });
    while (item.samples.length > 2 && now - item.samples[0].time > SPEED_WINDOW_MS) item.samples.shift();
    const first = item.samples[0];
    const seconds = (now - first.time) / 1000;
    if (seconds > 0.2) item.speed = Math.max(0, (item.loaded - first.loaded) / seconds);
    scheduleRender(item);
  }

  function send(item) {
    item.state = "sending";
    item.reason = "";
    item.started = performance.now();
    item.startLoaded = item.loaded;
    item.attempt += 1;
    startProgress(item);
    renderTransfer(item);
    if (chunkedAvailable === false) sendRaw(item);
    else startChunked(item, item.attempt);
  }

  // ---- chunked ----

  function chunkLength(item, index) {
    const size = item.session.chunk_size;
    return Math.max(0, Math.min(size, item.size - index * size));
  }

  function ackedBytes(item) {
    if (!item.session || !item.session.chunk_size) return item.loaded;
    let bytes = 0;
    for (const index of item.done) bytes += chunkLength(item, index);
    return bytes;
  }

  function updateLoaded(item) {
    let bytes = ackedBytes(item);
    for (const entry of item.inflight.values()) if (!item.done.has(entry.index)) bytes += entry.loaded;
    item.loaded = Math.min(bytes, item.size);
    noteProgress(item);
  }

  async function readJson(reply) {
    try {
      return await reply.json();
    } catch (_) {
      return null;
    }
  }

  function replyReason(status, body) {
    if (status === 507) return t("err_space");
    const reason = body && (body.reason || body.detail);
    return reason ? t("err_save", { reason }) : t("err_http", { status });
  }

  // Starts a session, or takes up the one this item (or this file, before a reload) already has, and
  // queues the chunks the PC is missing.
  async function startChunked(item, attempt) {
    const current = () => item.attempt === attempt && (item.state === "sending" || item.state === "waiting");
    let session = null;
    try {
      const known = (item.session && item.session.id) || storedSessionFor(item);
      if (known) {
        const reply = await fetch(`${SESSION_PATH}/${known}`, { cache: "no-store" });
        if (!current()) return;
        if (reply.ok) {
          session = await reply.json();
        } else if (reply.status === 404) {
          forgetSession(known);
          item.session = null;
          item.done.clear();
        } else {
          fail(item, replyReason(reply.status, await readJson(reply)));
          return;
        }
      }
      if (!session) {
        const reply = await fetch(SESSION_PATH, {
          method: "POST",
          cache: "no-store",
          headers: { "Content-Type": "application/json" },
          body: JSON.stringify({ name: item.file.name || "", size: item.file.size, type: item.file.type || "", last_modified: item.file.lastModified }),
        });
        if (!current()) return;
        if (reply.status === 404 || reply.status === 405) {
          chunkedAvailable = false;
          sendRaw(item);
          return;
        }
        if (!reply.ok) {
          fail(item, replyReason(reply.status, await readJson(reply)));
          return;
        }
        session = await reply.json();
      }
    } catch (_) {
      if (current()) waitForNetwork(item, attempt);
      return;
    }
    if (!current()) return;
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
    item.state = "sending";
    item.retryCount = 0;
    rememberSession(item);
    updateLoaded(item);
    renderTransfer(item);
    pumpChunks();
    checkStalled(item);
  }

  function pumpChunks() {
    while (chunksInFlight < CHUNKS_IN_FLIGHT) {
      // The file with the fewest chunks on their way goes next, so small files are not stuck behind a big one.
      let item = null;
      for (const each of state.transfers) {
        if (each.state !== "sending" || !each.session || !each.pending.length) continue;
        if (!item || each.inflight.size < item.inflight.size) item = each;
      }
      if (!item) break;
      sendChunk(item, item.pending.shift());
    }
  }

  // Every chunk sent and none accepted as the last one: ask the PC where things stand.
  function checkStalled(item) {
    if (item.state !== "sending" || !item.session || item.pending.length || item.inflight.size) return;
    startChunked(item, item.attempt);
  }

  async function sendChunk(item, index) {
    const attempt = item.attempt;
    const entry = { index, loaded: 0, xhr: null, ended: false, lost: false, timer: 0 };
    item.inflight.set(index, entry);
    chunksInFlight += 1;
    const start = index * item.session.chunk_size;
    const length = chunkLength(item, index);
    // The slice itself is what goes up: Chromium sends a Blob body many times faster than an ArrayBuffer.
    const blob = item.file.slice(start, start + length);
    let hash;
    try {
      hash = await sha256Hex(await blob.arrayBuffer());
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
    xhr.open("PUT", `${SESSION_PATH}/${item.session.id}/chunk/${index}`);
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
      if (item.attempt === attempt) chunkAnswered(item, index, xhr);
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

  function endChunk(item, entry) {
    if (entry.ended) return;
    entry.ended = true;
    window.clearInterval(entry.timer);
    if (item.inflight.get(entry.index) === entry) item.inflight.delete(entry.index);
    chunksInFlight -= 1;
  }

  function chunkAnswered(item, index, xhr) {
    let reply = null;
    try {
      reply = JSON.parse(xhr.responseText);
    } catch (_) {
      reply = null;
    }
    const status = xhr.status;
    if (status === 200 && reply && reply.status === "success") {
      const record = Array.isArray(reply.files) ? reply.files[0] : null;
      if (record) finishWithRecord(item, record);
      else fail(item, t("err_reply"));
      return;
    }
    if (status === 200) {
      item.done.add(index);
      item.retryCount = 0;
      rememberSession(item);
      updateLoaded(item);
      checkStalled(item);
      return;
    }
    if (status === 422) {
      // Damaged on the way: the same bytes once more, a few times.
      item.hashFailures[index] = (item.hashFailures[index] || 0) + 1;
      if (item.hashFailures[index] > HASH_RETRIES) {
        fail(item, t("err_hash"));
      } else {
        item.pending.unshift(index);
      }
      return;
    }
    if (status === 409) {
      // Another request of ours took this chunk over; it reports for both.
      checkStalled(item);
      return;
    }
    if (status === 404 && item.restarts < 2) {
      // The PC no longer knows the session (cancelled elsewhere, or a day went by): start afresh.
      item.restarts += 1;
      forgetSession(item.session && item.session.id);
      abortChunks(item);
      item.session = null;
      item.done.clear();
      item.pending = [];
      item.attempt += 1;
      startChunked(item, item.attempt);
      return;
    }
    if (status === 0) {
      item.pending.unshift(index);
      waitForNetwork(item, item.attempt);
      return;
    }
    fail(item, replyReason(status, reply));
  }

  // The connection is gone: keep what the PC has, try again in growing steps (at once when the
  // browser says it is back online or the page is shown again).
  function waitForNetwork(item, attempt) {
    if (item.attempt !== attempt || !isActive(item)) return;
    if (item.state !== "waiting") {
      item.state = "waiting";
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
    for (const item of state.transfers) if (item.state === "waiting") resumeWaiting(item);
  }

  function abortChunks(item) {
    for (const entry of [...item.inflight.values()]) {
      endChunk(item, entry);
      if (entry.xhr) entry.xhr.abort();
    }
    window.clearTimeout(item.retryTimer);
    item.retryTimer = 0;
  }

  // ---- SHA-256 ----

  // The browser's own digest exists only in secure contexts (https, localhost); plain http on the
  // LAN gets the small implementation below.
  async function sha256Hex(buffer) {
    if (window.crypto && window.crypto.subtle && typeof window.crypto.subtle.digest === "function") {
      const digest = new Uint8Array(await window.crypto.subtle.digest("SHA-256", buffer));
      return Array.from(digest, (byte) => byte.toString(16).padStart(2, "0")).join("");
    }
    return sha256Js(new Uint8Array(buffer));
  }

  // FIPS 180-4 constants: the first 32 bits of the fractional parts of the square roots (H) and cube
  // roots (K) of the first primes.
  const SHA_K = new Int32Array(64);
  const SHA_H = new Int32Array(8);
  (() => {
    const frac = (x) => ((x - Math.floor(x)) * 0x100000000) | 0;
    let n = 0;
    for (let candidate = 2; n < 64; candidate++) {
      let prime = true;
      for (let d = 2; d * d <= candidate; d++) if (candidate % d === 0) prime = false;
      if (!prime) continue;
      if (n < 8) SHA_H[n] = frac(Math.sqrt(candidate));
      SHA_K[n] = frac(Math.cbrt(candidate));
      n += 1;
    }
  })();

  function sha256Js(bytes) {
    const h = Int32Array.from(SHA_H);
    const w = new Int32Array(64);
    const block = (data, offset) => {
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
    };
    const whole = bytes.length - (bytes.length % 64);
    for (let offset = 0; offset < whole; offset += 64) block(bytes, offset);
    const rest = bytes.length - whole;
    const tail = new Uint8Array(rest + 9 > 64 ? 128 : 64);
    tail.set(bytes.subarray(whole));
    tail[rest] = 0x80;
    const bits = bytes.length * 8;
    const view = new DataView(tail.buffer);
    view.setUint32(tail.length - 8, Math.floor(bits / 0x100000000));
    view.setUint32(tail.length - 4, bits >>> 0);
    for (let offset = 0; offset < tail.length; offset += 64) block(tail, offset);
    return Array.from(h, (word) => (word >>> 0).toString(16).padStart(8, "0")).join("");
  }

  // ---- one raw POST, for a PC without the chunked route ----

  function sendRaw(item) {
    const xhr = new XMLHttpRequest();
    item.xhr = xhr;
    item.state = "sending";
    item.loaded = 0;
    startProgress(item);
    xhr.open("POST", `/api/upload?filename=${encodeURIComponent(item.file.name || "")}`);
    // The body is the file itself; its type lets the PC add a missing extension.
    // A type that reads like a form would make the PC parse the body, so such a file goes as plain bytes.
    const type = item.file.type;
    if (type && !/multipart\//i.test(type)) xhr.setRequestHeader("Content-Type", type);
    else if (type) xhr.setRequestHeader("Content-Type", "application/octet-stream");

    xhr.upload.addEventListener("progress", (event) => {
      if (item.xhr !== xhr) return;
      item.loaded = event.lengthComputable ? event.loaded : Math.min(event.loaded, item.size);
      noteProgress(item);
    });
    xhr.upload.addEventListener("load", () => {
      if (item.xhr !== xhr) return;
      item.loaded = item.size;
      item.state = "saving";
      scheduleRender(item);
    });
    xhr.addEventListener("load", () => {
      if (item.xhr !== xhr) return;
      finish(item, xhr);
    });
    xhr.addEventListener("error", () => {
      if (item.xhr !== xhr) return;
      fail(item, t("err_network"));
    });
    xhr.addEventListener("abort", () => {
      if (item.xhr !== xhr) return;
      fail(item, t("err_cancelled"));
    });
    xhr.send(item.file);
    renderTransfer(item);
  }

  function finish(item, xhr) {
    let reply = null;
    try {
      reply = JSON.parse(xhr.responseText);
    } catch (_) {
      reply = null;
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
    item.state = "done";
    item.loaded = item.size;
    item.record = record;
    item.xhr = null;
    item.session = null;
    addReceived(record, { own: true, fresh: true });
    renderReceived();
    renderTransfer(item);
    announce(t("ann_done", { name: record.name || item.name }));
    afterChange();
  }

  function fail(item, reason) {
    abortChunks(item);
    item.attempt += 1;
    item.state = "failed";
    item.reason = reason;
    item.xhr = null;
    item.pending = [];
    renderTransfer(item);
    announce(t("ann_failed", { name: item.name, reason }), true);
    afterChange();
  }

  function afterChange() {
    pump();
    renderOverall();
    const pending = state.transfers.some((item) => item.state !== "done" && item.state !== "failed");
    if (!pending && state.transfers.length && state.transfers.every((item) => item.state === "done")) {
      announce(t("ann_all_done"));
    }
  }

  function retry(item) {
    if (item.state !== "failed" || !item.file) return;
    item.state = "queued";
    item.loaded = ackedBytes(item);
    item.reason = "";
    item.hashFailures = {};
    item.restarts = 0;
    state.lastAnnouncedDecile = -1;
    renderTransfer(item);
    pump();
    renderOverall();
  }

  // Cancelling also tells the PC, so that its partial file goes at once.
  function dropSession(item) {
    const id = item.session && item.session.id;
    item.session = null;
    item.done = new Set();
    if (!id) return;
    forgetSession(id);
    fetch(`${SESSION_PATH}/${id}`, { method: "DELETE", cache: "no-store" }).catch(() => {});
  }

  function cancel(item) {
    if (item.xhr) {
      item.xhr.abort();
      return;
    }
    if (item.state === "done" || item.state === "failed") return;
    abortChunks(item);
    dropSession(item);
    if (item.state === "detached") removeTransfer(item);
    else fail(item, t("err_cancelled"));
  }

  const pendingRender = new Set();
  let renderFrame = 0;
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
    return Math.min(99, Math.floor((item.loaded / item.size) * 100));
  }

  function renderTransfer(item) {
    if (!item.node) {
      const li = document.createElement("li");
      li.className = "transfer";
      li.dataset.id = String(item.id);
      li.innerHTML =
        '<div class="t-top"><span class="t-name"></span><span class="t-pct"></span></div>' +
        '<div class="bar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div class="fill"></div></div>' +
        '<div class="t-bottom"><span class="t-status"></span><button class="btn btn-small t-action" type="button"></button></div>';
      const action = li.querySelector(".t-action");
      action.addEventListener("click", () => {
        if (item.state === "failed") retry(item);
        else cancel(item);
      });
      item.node = li;
      el.transferList.append(li);
    }
    const li = item.node;
    const percent = percentOf(item);
    li.dataset.state = item.state;
    const nameNode = li.querySelector(".t-name");
    nameNode.textContent = item.name;
    nameNode.title = item.name;
    li.querySelector(".t-pct").textContent = item.state === "queued" ? "" : pct(percent);
    const bar = li.querySelector(".bar");
    bar.setAttribute("aria-valuenow", String(percent));
    bar.setAttribute("aria-valuetext", pct(percent));
    bar.setAttribute("aria-label", item.name);
    bar.firstElementChild.style.width = `${item.state === "failed" ? percentOf({ ...item, state: "x" }) : percent}%`;
    let status;
    switch (item.state) {
      case "queued":
        status = `${t("st_queued")} · ${formatSize(item.size)}`;
        break;
      case "sending":
        status = t("st_sending", { sent: formatSize(item.loaded), size: formatSize(item.size) });
        if (item.speed > 0) status += ` · ${formatSpeed(item.speed)}`;
        break;
      case "saving":
        status = t("st_saving");
        break;
      case "waiting":
        status = t("st_waiting", { sent: formatSize(item.loaded), size: formatSize(item.size) });
        break;
      case "detached":
        status = t("st_detached", { sent: formatSize(item.loaded), size: formatSize(item.size) });
        break;
      case "done":
        // A speed measured over a few kilobytes says nothing.
        status = item.speed > 0 && item.size >= 1048576
          ? t("st_done_speed", { size: formatSize(item.size), speed: formatSpeed(item.speed) })
          : t("st_done", { size: formatSize(item.size) });
        break;
      default:
        status = item.reason;
    }
    li.querySelector(".t-status").textContent = status;
    const action = li.querySelector(".t-action");
    action.hidden = item.state === "done";
    const retrying = item.state === "failed";
    action.textContent = retrying ? t("retry") : t("cancel");
    action.setAttribute("aria-label", t(retrying ? "retry_label" : "cancel_label", { name: item.name }));
  }

  function renderOverall() {
    const items = state.transfers;
    if (!items.length) {
      el.transfers.hidden = true;
      return;
    }
    const live = items.filter((item) => item.state !== "failed");
    const done = items.filter((item) => item.state === "done").length;
    const failed = items.length - live.length;
    const total = live.reduce((sum, item) => sum + item.size, 0);
    const sent = live.reduce((sum, item) => sum + (item.state === "done" ? item.size : Math.min(item.loaded, item.size)), 0);
    const busy = live.some((item) => item.state !== "done");
    let percent;
    if (!live.length) percent = 0;
    else if (!busy) percent = 100;
    else percent = Math.min(99, total ? Math.floor((sent / total) * 100) : 0);
    const speed = items.filter((item) => item.state === "sending").reduce((sum, item) => sum + item.speed, 0);

    let text;
    if (busy) {
      text = t("overall_progress", { done, total: live.length, sent: formatSize(sent), size: formatSize(total) });
      if (speed > 0) {
        text += t("overall_speed", { speed: formatSpeed(speed) });
        const eta = formatEta((total - sent) / speed);
        if (eta) text += t("overall_eta", { eta });
      }
    } else if (failed) {
      text = t("overall_failed", { ok: done, failed });
    } else {
      text = t("overall_done", { n: done });
    }
    el.transfersTitle.textContent = busy ? t("transfers_title") : t("transfers_done_title");
    el.overallText.textContent = text;
    el.overallPct.textContent = live.length ? pct(percent) : "";
    el.overallBar.setAttribute("aria-valuenow", String(percent));
    el.overallBar.setAttribute("aria-valuetext", `${pct(percent)} — ${text}`);
    el.overallBar.firstElementChild.style.width = `${percent}%`;
    el.retryAllBtn.hidden = failed < 2;
    el.clearBtn.hidden = !items.some((item) => item.state === "done");

    // Screen readers hear the overall progress in steps of ten, not at every tick.
    if (busy) {
      const decile = Math.floor(percent / 10);
      if (decile > state.lastAnnouncedDecile && decile > 0) {
        state.lastAnnouncedDecile = decile;
        announce(t("ann_progress", { pct: pct(decile * 10) }));
      }
    }
  }

  function clearDone() {
    state.transfers = state.transfers.filter((item) => {
      if (item.state !== "done") return true;
      item.node.remove();
      return false;
    });
    renderOverall();
    if (!state.transfers.length) el.pickBtn.focus();
  }

  function uploading() {
    return state.transfers.some((item) => item.state === "queued" || isActive(item));
  }

  // A phone that locks its screen halts the upload; keep it awake while files are on their way.
  async function updateWakeLock() {
    if (!("wakeLock" in navigator)) return;
    try {
      if (uploading() && !state.wakeLock && document.visibilityState === "visible") {
        state.wakeLock = await navigator.wakeLock.request("screen");
        state.wakeLock.addEventListener("release", () => {
          state.wakeLock = null;
        });
      } else if (!uploading() && state.wakeLock) {
        const lock = state.wakeLock;
        state.wakeLock = null;
        await lock.release();
      }
    } catch (_) {
      state.wakeLock = null;
    }
  }

  // ---------- drag and drop, paste ----------

  function hasFiles(event) {
    const types = event.dataTransfer && event.dataTransfer.types;
    return Boolean(types) && Array.from(types).includes("Files");
  }

  let dragDepth = 0;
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
    document.addEventListener("drop", (event) => {
      if (!hasFiles(event)) return;
      event.preventDefault();
      dragDepth = 0;
      el.dropOverlay.hidden = true;
      const files = [];
      let folders = 0;
      const items = event.dataTransfer.items ? Array.from(event.dataTransfer.items) : [];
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
        files.push(...Array.from(event.dataTransfer.files || []));
      }
      if (folders) {
        showToast(t("err_folder_drop"));
        announce(t("err_folder_drop"), true);
      }
      addFiles(files);
    });
    document.addEventListener("paste", (event) => {
      const target = event.target;
      if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
      const files = event.clipboardData ? Array.from(event.clipboardData.files || []) : [];
      if (files.length) {
        event.preventDefault();
        addFiles(files);
      }
    });
  }

  // ---------- copy, folder, shortcut ----------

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

  // ---------- start ----------

  function init() {
    let saved = null;
    try {
      saved = localStorage.getItem(LANG_KEY);
    } catch (_) {
      saved = null;
    }
    state.lang = saved === "en" ? "en" : "tr";
    // Phones and tablets cannot drop files onto a page; the drop hint is for desktop browsers.
    const touchOnly = navigator.maxTouchPoints > 0 && window.matchMedia("(max-width: 820px)").matches;
    document.documentElement.classList.toggle("touch", touchOnly);

    el.pickBtn.addEventListener("click", () => el.fileInput.click());
    el.fileInput.addEventListener("change", () => {
      addFiles(el.fileInput.files);
      // Picking the same files again must fire "change" again.
      el.fileInput.value = "";
    });
    el.langBtn.addEventListener("click", () => setLanguage(state.lang === "tr" ? "en" : "tr"));
    el.retryAllBtn.addEventListener("click", () => {
      for (const item of state.transfers) if (item.state === "failed") retry(item);
    });
    el.clearBtn.addEventListener("click", clearDone);
    el.folderBtn.addEventListener("click", openFolder);
    el.tunnelSwitch.addEventListener("click", toggleTunnel);
    el.shortcutBtn.addEventListener("click", downloadShortcut);
    for (const button of document.querySelectorAll("[data-copy]")) {
      button.addEventListener("click", () => copyFrom($(button.dataset.copy), button));
    }
    setupDrop();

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
      if (!ws) connectLive();
      refreshInfo();
    });
    window.addEventListener("online", () => {
      resumeAllWaiting();
      if (!ws) connectLive();
    });

    applyLanguage();
    restoreQueue();
    refreshInfo();
    refreshFiles();
    connectLive();
  }

  init();
})();
