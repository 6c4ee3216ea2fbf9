// The transfer history: what the PC has received (from this page and from anywhere else), newest
// first, from /api/files and then from the live events; and how many files its save folder holds.
import { el } from "./dom.js";
import { fillFileName, formatSize } from "./format.js";
import { t } from "./language.js";
import { ReceivedList, recordKey } from "./received_list.js";
import { getJson } from "./requests.js";

// As many as the PC keeps of this run (RECENT_FILES_LIMIT in src/core/received_files.hpp, with its reason).
const RECEIVED_LIMIT = 100;
const CATEGORY_ICONS = { photo: "📸", video: "🎬", document: "📄", audio: "🎵", archive: "📦" };

const received = new ReceivedList(RECEIVED_LIMIT);
// Records of files this page sent itself: tagged "this device".
const ownKeys = new Set();

// Adds a record unless the list has it; true when it was new.
export function addReceived(record, { own = false, fresh = false } = {}) {
  if (!record || typeof record !== "object") return false;
  if (own) ownKeys.add(recordKey(record));
  const added = received.add(record, fresh);
  if (!added && own) renderReceived();
  return Boolean(added);
}

let listed = false;

// Whether the PC's list has come once.
export function filesListed() {
  return listed;
}

export async function refreshFiles() {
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

export async function refreshFolderCount() {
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

export function renderReceived() {
  const today = todayText();
  const fragment = document.createDocumentFragment();
  for (const entry of received.entries) fragment.append(receivedItem(entry, today));
  el.receivedList.replaceChildren(fragment);
  el.receivedEmpty.hidden = received.entries.length > 0;
  renderFolderCount();
}
