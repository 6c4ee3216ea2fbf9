// The public tunnel's switch and status on the connection card. The PC reports its state in
// /api/info (its "tunnel_state": off, starting, waiting_for_url, active or failed) and in
// "tunnel_updated" events; the page keeps it as one phase. The switch asks the PC to start or stop
// the tunnel. The status text is only shown.
import { el } from "./dom.js";
import { refreshInfo, servedThroughTunnel } from "./info.js";
import { language, t } from "./language.js";
import { getJson } from "./requests.js";
import { TUNNEL_STATUS_EN } from "./texts.js";

const TUNNEL_POLL_MS = 1500;
const TUNNEL_POLL_LIMIT_MS = 5 * 60 * 1000;
// The PC's tunnel_state as the page's phase: "off", "starting" (until the public address is known),
// "active" (the address is known) or "failed".
const PHASE_OF_STATE = { off: "off", starting: "starting", waiting_for_url: "starting", active: "active", failed: "failed" };

// The tunnel as the PC last told it, and the switch's own request (on its way; refused with a text).
const tunnel = { phase: "off", url: null, status: "" };
const toggle = { pending: false, error: "" };
let pollTimer = 0;
let pollUntil = 0;

// The phase for what the PC reports: an address makes it active, a running tunnel without one starting.
function phaseOf(state, running, url) {
  const phase = PHASE_OF_STATE[state] || (running ? "starting" : "off");
  if (phase === "active" || phase === "starting") return url ? "active" : "starting";
  return phase;
}

function setTunnel(phase, url, status) {
  tunnel.phase = phase;
  tunnel.url = phase === "active" ? url : null;
  tunnel.status = status;
  if (phase === "starting") schedulePoll();
  else pollUntil = 0;
}

// After each /api/info refresh: take over the state it reports (when it could be had) and show it.
export function showTunnelFromInfo(info) {
  if (info) setTunnel(phaseOf(info.tunnel_state, info.tunnel_running, info.tunnel_url), info.tunnel_url || null, info.tunnel_status || "");
  el.tunnelSwitch.hidden = servedThroughTunnel(info);
  renderTunnel();
}

function tunnelStatusText(status) {
  if (language() !== "en") return status;
  for (const [pattern, english] of TUNNEL_STATUS_EN) {
    if (pattern.test(status)) return status.replace(pattern, english);
  }
  return status;
}

export function renderTunnel() {
  const { phase } = tunnel;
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
    if (tunnel.phase !== "starting") {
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

export async function toggleTunnel() {
  if (toggle.pending) return;
  toggle.pending = true;
  toggle.error = "";
  renderTunnel();
  try {
    const reply = await getJson("/api/tunnel/toggle", { method: "POST" });
    pollUntil = 0;
    if (reply.running) setTunnel("starting", null, "Başlatılıyor...");
    else setTunnel("off", null, "Kapalı");
  } catch (error) {
    toggle.error = error.status === 404 || error.status === 405 ? t("tunnel_unavailable") : t("tunnel_failed");
  }
  toggle.pending = false;
  renderTunnel();
  // The upload address (for the shortcut) follows the tunnel.
  refreshInfo();
}

// A "tunnel_updated" event from the PC.
export function applyTunnelEvent(data) {
  toggle.error = "";
  pollUntil = 0;
  setTunnel(phaseOf(data.state, data.running, data.url), data.url || null, data.status || "");
  renderTunnel();
  refreshInfo();
}
