// The live channel (/ws): the PC's "file_received", "tunnel_updated" and "tunnel_state" events (the
// last asked for by name), the both-ways events, the pill that shows
// whether the channel is open, and reconnecting in short growing steps when it drops (at once when
// an upload gets through to the PC meanwhile).
import { channelState, connectionLost, noteChannel } from "./connection.js";
import { applySharedEvent, refreshShared } from "./both_ways.js";
import { el } from "./dom.js";
import { refreshInfo } from "./info.js";
import { t } from "./language.js";
import { announce } from "./notices.js";
import { addReceived, refreshFiles, refreshFolderCount, renderReceived } from "./received.js";
import { applyTunnelEvent, applyTunnelState, tunnelChannelClosed } from "./tunnel.js";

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
export function onLiveOpened(listener) {
  openedListener = listener;
}

// Live only while the channel is open and nothing else says the PC is out of reach (the browser
// offline, a request that failed).
export function renderLive() {
  const live = channelState() === "open" && !connectionLost();
  el.livePill.classList.toggle("pill-live", live);
  el.livePill.classList.toggle("pill-wait", !live);
  el.liveText.textContent = live ? t("live_ok") : channelState() === "connecting" ? t("live_wait") : t("live_lost");
}

// Connects at once when no channel is open or opening (after the phone wakes up, or comes online).
export function reconnectIfClosed() {
  if (!ws) connectLive();
}

export function connectLive() {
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
