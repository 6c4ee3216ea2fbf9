// The PC's connection details (/api/info): its name and LAN address on the send card and the
// connection card, and the upload address for the hand-built shortcut.
import { el } from "./dom.js";
import { t } from "./language.js";
import { getJson } from "./requests.js";

let info = null;
const infoListeners = [];

// `listener(info)` runs after every refresh; info is null when the details could not be had.
export function onInfoRefreshed(listener) {
  infoListeners.push(listener);
}

export async function refreshInfo() {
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
export function servedThroughTunnel(details) {
  return Boolean(details && details.tunnel_url && details.tunnel_url === location.origin);
}

function localAddress(details) {
  return String(details.local_url || "").replace(/^https?:\/\//, "");
}

export function renderInfo() {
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
