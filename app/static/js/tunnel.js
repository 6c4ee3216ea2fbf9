// The public tunnel's switch and status on the connection card. The live channel tells the PC's
// tunnel as it changes ("tunnel_state" events: its state off, starting, waiting_for_url, active or
// failed, and the status the PC shows with its detail); the page keeps it as one phase. Only while
// the channel is down does the page learn it from /api/info, asking again while a start is under way.
// The switch asks the PC to start or stop the tunnel.
import { channelState } from "./connection.js";
import { el } from "./dom.js";
import { refreshInfo, servedThroughTunnel } from "./info.js";
import { language, t } from "./language.js";
import { getJson } from "./requests.js";
import { tunnelStatusText } from "./texts.js";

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
export function showTunnelFromInfo(info) {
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

export function renderTunnel() {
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

export async function toggleTunnel() {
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
export function applyTunnelEvent(data) {
  if (followed) return;
  toggle.error = "";
  pollUntil = 0;
  setTunnel(data.running ? "starting" : "off", null, data.running ? null : "off", "", "");
  renderTunnel();
  refreshInfo();
}

// A "tunnel_state" event: the tunnel as it is now, the first on each opening of the channel.
export function applyTunnelState(data) {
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
export function tunnelChannelClosed() {
  followed = false;
  if (channelState() !== "open") askWhileStarting();
}
