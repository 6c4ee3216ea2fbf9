// The transfer history: what the PC has received (from this page and from anywhere else), newest
// first, from /api/files and then from the live events.
import { el } from "./dom.js";
import { fillFileName, formatSize } from "./format.js";
import { t } from "./language.js";
import { getJson } from "./requests.js";

const RECEIVED_LIMIT = 200;
const CATEGORY_ICONS = { photo: "📸", video: "🎬", document: "📄", audio: "🎵", archive: "📦" };

const received = [];
const receivedKeys = new Set();
// Records of files this page sent itself: tagged "this device".
const ownKeys = new Set();
let receivedSeq = 0;

function recordKey(record) {
  return `${record.path || record.name}|${record.date} ${record.timestamp}|${record.size}`;
}

// "dd.mm.yyyy" and "HH:MM:SS" turned into one text that sorts by time.
function sortKey(record) {
  const d = /^(\d{2})\.(\d{2})\.(\d{4})$/.exec(record.date || "");
  const date = d ? `${d[3]}${d[2]}${d[1]}` : "00000000";
  return `${date} ${record.timestamp || "00:00:00"}`;
}

// Adds a record unless the list has it; true when it was new.
export function addReceived(record, { own = false, fresh = false } = {}) {
  if (!record || typeof record !== "object") return false;
  const key = recordKey(record);
  if (own) ownKeys.add(key);
  if (receivedKeys.has(key)) {
    if (own) renderReceived();
    return false;
  }
  receivedKeys.add(key);
  received.push({ record, key, seq: receivedSeq++, sort: sortKey(record), fresh });
  received.sort((a, b) => (a.sort === b.sort ? b.seq - a.seq : a.sort < b.sort ? 1 : -1));
  while (received.length > RECEIVED_LIMIT) {
    receivedKeys.delete(received.pop().key);
  }
  return true;
}

export async function refreshFiles() {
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
  const meta = document.createElement("span");
  meta.className = "r-meta";
  meta.textContent = metaText(record, today);
  body.append(name, meta);
  li.append(icon, body);
  if (ownKeys.has(entry.key)) {
    const tag = document.createElement("span");
    tag.className = "r-tag";
    tag.textContent = t("this_device");
    li.append(tag);
  }
  return li;
}

export function renderReceived() {
  const today = todayText();
  const fragment = document.createDocumentFragment();
  for (const entry of received) fragment.append(receivedItem(entry, today));
  el.receivedList.replaceChildren(fragment);
  el.receivedEmpty.hidden = received.length > 0;
  el.countBadge.textContent = `${received.length} ${t("file_count")}`;
}
