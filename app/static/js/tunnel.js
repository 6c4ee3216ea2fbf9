// The public tunnel's switch and status on the connection card. The PC reports its state in
// /api/info (its "tunnel_state": off, starting, waiting_for_url, active or failed) and in
// "tunnel_updated" events; the switch asks it to start or stop. The status text is only shown.
import { el } from "./dom.js";
import { refreshInfo, servedThroughTunnel } from "./info.js";
import { language, t } from "./language.js";
import { getJson } from "./requests.js";
import { TUNNEL_STATUS_EN } from "./texts.js";

const TUNNEL_POLL_MS = 1500;
const TUNNEL_POLL_LIMIT_MS = 5 * 60 * 1000;
const TUNNEL_ON_ITS_WAY = new Set(["starting", "waiting_for_url"]);

const tunnel = { running: false, url: null, status: "", starting: false, failed: false, busy: false };
let pollTimer = 0;
let pollUntil = 0;

// After each /api/info refresh: take over the state it reports (when it could be had) and show it.
export function showTunnelFromInfo(info) {
  if (info) applyTunnelFromInfo(info);
  el.tunnelSwitch.hidden = servedThroughTunnel(info);
  renderTunnel();
}

function applyTunnelFromInfo(info) {
  tunnel.running = Boolean(info.tunnel_running);
  tunnel.url = info.tunnel_url || null;
  tunnel.status = info.tunnel_status || "";
  tunnel.failed = info.tunnel_state === "failed";
  // Started here, from the window, at start-up or from another page: the address is on its way.
  tunnel.starting = !tunnel.url && TUNNEL_ON_ITS_WAY.has(info.tunnel_state);
  if (!tunnel.running && !tunnel.starting) tunnel.url = null;
  if (tunnel.starting) schedulePoll();
  else pollUntil = 0;
}

function tunnelStatusText(status) {
  if (language() !== "en") return status;
  for (const [pattern, english] of TUNNEL_STATUS_EN) {
    if (pattern.test(status)) return status.replace(pattern, english);
  }
  return status;
}

export function renderTunnel() {
  const on = tunnel.running || tunnel.starting;
  el.tunnelSwitch.setAttribute("aria-checked", on ? "true" : "false");
  el.tunnelSwitch.setAttribute("aria-busy", tunnel.starting || tunnel.busy ? "true" : "false");
  el.tunnelSwitch.disabled = tunnel.busy;
  el.tunnelStatus.classList.toggle("ok", Boolean(tunnel.url));
  el.tunnelStatus.classList.toggle("bad", tunnel.failed || tunnel.error === true);
  if (tunnel.message) {
    el.tunnelStatus.textContent = tunnel.message;
  } else if (tunnel.url) {
    // The address itself is in the box below.
    el.tunnelStatus.textContent = t("tunnel_active");
  } else if (tunnel.starting) {
    // One line: the PC's own step when it has said one, else a plain "starting".
    const step = tunnel.status && !/^Başlatılıyor/.test(tunnel.status) ? tunnelStatusText(tunnel.status) : "";
    el.tunnelStatus.textContent = step ? `⏳ ${step}` : t("tunnel_loading");
  } else {
    el.tunnelStatus.textContent = tunnelStatusText(tunnel.status || "Kapalı");
  }
  el.tunnelUrlBox.hidden = !tunnel.url;
  if (tunnel.url && el.tunnelUrl.value !== tunnel.url) el.tunnelUrl.value = tunnel.url;
}

// No event tells when the public address is ready, so the page asks while a start is under way.
function schedulePoll() {
  if (!pollUntil) pollUntil = Date.now() + TUNNEL_POLL_LIMIT_MS;
  if (pollTimer) return;
  pollTimer = window.setTimeout(async () => {
    pollTimer = 0;
    if (!tunnel.starting) {
      pollUntil = 0;
      return;
    }
    if (Date.now() > pollUntil) {
      // Give up waiting; the switch then shows whatever status the PC reports.
      pollUntil = 0;
      tunnel.starting = false;
      renderTunnel();
      return;
    }
    await refreshInfo();
  }, TUNNEL_POLL_MS);
}

export async function toggleTunnel() {
  if (tunnel.busy) return;
  tunnel.busy = true;
  tunnel.message = "";
  tunnel.error = false;
  renderTunnel();
  try {
    const reply = await getJson("/api/tunnel/toggle", { method: "POST" });
    tunnel.failed = false;
    if (reply.running) {
      tunnel.starting = true;
      tunnel.running = true;
      tunnel.status = "Başlatılıyor...";
      pollUntil = 0;
      schedulePoll();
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

// A "tunnel_updated" event from the PC.
export function applyTunnelEvent(data) {
  tunnel.running = Boolean(data.running);
  tunnel.url = data.url || null;
  tunnel.status = data.status || "";
  tunnel.message = "";
  tunnel.error = false;
  tunnel.failed = false;
  tunnel.starting = tunnel.running && !tunnel.url;
  if (tunnel.starting) {
    pollUntil = 0;
    schedulePoll();
  }
  renderTunnel();
  refreshInfo();
}
