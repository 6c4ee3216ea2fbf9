// The transfers on the page, one per picked file, and what can be read off one.
//
// A transfer's state: "queued" (waiting for its turn), "sending", "saving" (all bytes sent, the PC is
// writing), "waiting" (the connection is gone; it resumes), "detached" (paused by a reload: kept until
// the file is picked again or the user lets it go), "cancelling" (the user cancelled; the PC's answer
// says whether the file was saved first), "done", "failed", or "cancelled" (by the user).
import { t } from "./language.js";

export const transfers = [];
let nextId = 1;

export function fileKey(file) {
  return `${file.name}|${file.size}|${file.lastModified}`;
}

// The key without the date: a phone hands over a fresh copy, with a new date, each time a file is picked.
export function nameSizeKey(key) {
  return String(key).replace(/\|[^|]*$/, "");
}

export function newTransfer(file, extra = {}) {
  return {
    id: nextId++,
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
    // A few accepted chunks' SHA-256 (index → hex), to recognise the same bytes after a reload.
    checks: {},
    ...extra,
  };
}

// Takes every transfer for which `remove` says true off the list (in place) and returns them.
export function removeTransfers(remove) {
  const removed = [];
  let kept = 0;
  for (const item of transfers) {
    if (remove(item)) removed.push(item);
    else transfers[kept++] = item;
  }
  transfers.length = kept;
  return removed;
}

export function isActive(item) {
  return item.state === "sending" || item.state === "saving" || item.state === "waiting";
}

// Over, one way or another: nothing more happens unless the user retries.
export function isSettled(item) {
  return item.state === "done" || item.state === "failed" || item.state === "cancelled";
}

export function activeCount() {
  return transfers.filter(isActive).length;
}

// Files are still on their way (or waiting for their turn).
export function uploading() {
  return transfers.some((item) => item.state === "queued" || item.state === "cancelling" || isActive(item));
}

export function chunkLength(item, index) {
  const size = item.session.chunk_size;
  return Math.max(0, Math.min(size, item.size - index * size));
}

// The bytes the PC has confirmed: the whole chunks it holds.
export function ackedBytes(item) {
  if (!item.session || !item.session.chunk_size) return item.loaded;
  let bytes = 0;
  for (const index of item.done) bytes += chunkLength(item, index);
  return bytes;
}
