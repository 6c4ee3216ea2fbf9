// The transfers on the page, one per picked file, what can be read off one, and the one way its
// state changes (`moveTo`, by the table below).
//
// A transfer's state: "queued" (waiting for its turn), "sending", "saving" (all bytes sent, the PC is
// writing), "waiting" (the connection is gone; it resumes), "detached" (paused by a reload: kept until
// the file is picked again or the user lets it go), "cancelling" (the user cancelled; the PC's answer
// says whether the file was saved first), "done", "failed", or "cancelled" (by the user).
import { t } from "./language.js";

// The states each state may move to. Staying in a state is always allowed (a new attempt of the
// same transfer, a raw upload that replaces a chunked one).
export const TRANSITIONS = {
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
export const ROW_ACTIONS = {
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

export function canMove(from, to) {
  return from === to || (TRANSITIONS[from] || []).includes(to);
}

// The only place a transfer's state is set. A move the table does not allow is a fault of the page.
export function moveTo(item, state) {
  if (!canMove(item.state, state)) throw new Error(`transfer ${item.id}: ${item.state} → ${state} is not a move`);
  item.state = state;
}

export const transfers = [];
let nextId = 1;

export function fileKey(file) {
  return `${file.name}|${file.size}|${file.lastModified}`;
}

// The key without the date: a phone hands over a fresh copy, with a new date, each time a file is picked.
export function nameSizeKey(key) {
  return String(key).replace(/\|[^|]*$/, "");
}

// A transfer with every field it will ever have; `extra` sets some of them (and nothing else).
export function newTransfer(file, extra = {}) {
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

// On its way, or waiting for its turn or for the PC's answer: what "cancel all" stops.
export const BUSY_STATES = new Set(["queued", "sending", "saving", "waiting", "cancelling"]);

export function isBusy(item) {
  return BUSY_STATES.has(item.state);
}

export function activeCount() {
  return transfers.filter(isActive).length;
}

// Files are still on their way (or waiting for their turn).
export function uploading() {
  return transfers.some(isBusy);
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

// `item.loaded` is set to `bytes`; what the bars show only grows (bytes lost on the way are sent
// again before the bar moves on).
export function setLoaded(item, bytes) {
  item.loaded = Math.max(0, Math.min(bytes, item.size));
  if (item.loaded > item.shown) {
    movedBytes += item.loaded - item.shown;
    item.shown = item.loaded;
  }
}

// Every byte the bars have moved on by, over all transfers: the overall speed is read off it.
let movedBytes = 0;

export function bytesMoved() {
  return movedBytes;
}

// The transfer starts over from `bytes` (a retry after a cancel, a session the PC forgot): the bar too.
export function resetLoaded(item, bytes) {
  item.loaded = Math.max(0, Math.min(bytes, item.size));
  item.shown = item.loaded;
}

// Where a row stands in the list: the ones on their way first, the saved ones last.
const ROW_PLACE = { sending: 0, saving: 0, waiting: 0, cancelling: 0, failed: 1, detached: 2, queued: 3, cancelled: 4, done: 5 };

// The transfers in the order their rows are shown (by place, then in the order they were picked).
export function rowOrder(items) {
  return [...items].sort((a, b) => ROW_PLACE[a.state] - ROW_PLACE[b.state] || a.id - b.id);
}
