// The upload queue: picked files become transfers, at most MAX_PARALLEL send at once, the rest wait
// their turn; a failed or cancelled one can be sent again, any unfinished one cancelled. What was on
// its way before a reload is shown as paused until its file is picked once more or the user lets it go.
import { abortChunks } from "./chunk_slots.js";
import { el } from "./dom.js";
import { t } from "./language.js";
import { announce } from "./notices.js";
import { startProgress } from "./progress.js";
import { dropSession, pumpChunks, sendFile } from "./resumable_upload.js";
import { fetchSession } from "./session_api.js";
import { forgetSession, resumableSessions, savedBefore } from "./session_store.js";
import { sha256Hex } from "./sha256.js";
import { onTransferAction, removeTransfer, renderOverall, renderTransfer } from "./transfer_view.js";
import { renderTransfers, resetProgressAnnouncements, showTransfers } from "./transfer_view.js";
import { ackedBytes, activeCount, fileKey, isBusy, isSettled, moveTo } from "./transfers.js";
import { nameSizeKey, newTransfer, resetLoaded, setLoaded, transfers } from "./transfers.js";
import { cancelRaw } from "./raw_upload.js";
import { cancelled, cancelling, finishWithRecord, onTransferEnded } from "./upload_outcome.js";
import { updateWakeLock } from "./wake_lock.js";

const MAX_PARALLEL = 3;

// Hooks the queue to the transfers' rows and endings, and brings back what was on its way.
export function startQueue() {
  onTransferEnded(pump);
  onTransferAction((item, action) => {
    if (action === "retry") retry(item);
    else if (action === "cancel") cancel(item);
    else if (action === "pick") el.fileInput.click();
    else if (action === "dismiss") dismiss(item);
  });
  restoreQueue();
}

// Files picked again that this page had saved on the PC already: held back until the user says
// "send anyway".
let skipped = [];

export async function addFiles(files, { again = false } = {}) {
  const list = Array.from(files || []);
  if (!list.length) return;
  const added = [];
  const held = [];
  for (const file of list) {
    if (!again && savedBefore(fileKey(file))) {
      held.push(file);
      continue;
    }
    // The same file picked again after a reload takes up its paused transfer.
    const paused = await pausedTransferFor(file);
    if (paused) {
      paused.file = file;
      paused.key = fileKey(file);
      paused.name = file.name || paused.name;
      moveTo(paused, "queued");
      added.push(paused);
    } else {
      const item = newTransfer(file);
      transfers.push(item);
      added.push(item);
    }
  }
  skipped = held;
  showSkipped();
  resetProgressAnnouncements();
  renderTransfers();
  showTransfers();
  if (added.length) announce(t("ann_added", { n: added.length }));
  pump();
  renderOverall();
}

function showSkipped() {
  el.skippedNote.hidden = !skipped.length;
  if (!skipped.length) return;
  el.skippedText.textContent = t("skipped_note", { n: skipped.length });
  announce(t("skipped_note", { n: skipped.length }));
}

// "Send anyway": the held-back files go like any others (the PC saves them under new names).
export function sendSkipped() {
  const files = skipped;
  skipped = [];
  showSkipped();
  addFiles(files, { again: true });
}

// The paused transfer of this file: the same name, size and date, or, with a new date (a phone hands
// over a fresh copy at each pick), the same name and size and the same bytes in the chunks the PC took.
async function pausedTransferFor(file) {
  const paused = transfers.filter((item) => item.state === "detached");
  const key = fileKey(file);
  const exact = paused.find((item) => item.key === key);
  if (exact) return exact;
  for (const item of paused) {
    if (nameSizeKey(item.key) !== nameSizeKey(key)) continue;
    if (await sameChunks(file, item)) return item;
  }
  return null;
}

async function sameChunks(file, item) {
  const checks = Object.entries(item.checks || {});
  if (!checks.length || !item.chunkSize) return false;
  try {
    for (const [index, hash] of checks) {
      const start = Number(index) * item.chunkSize;
      const bytes = await file.slice(start, start + item.chunkSize).arrayBuffer();
      if ((await sha256Hex(bytes)) !== hash) return false;
    }
    return item.state === "detached";
  } catch (_) {
    return false;
  }
}

function pump() {
  while (activeCount() < MAX_PARALLEL) {
    const next = transfers.find((item) => item.state === "queued");
    if (!next) break;
    send(next);
  }
  pumpChunks();
  updateWakeLock();
}

function send(item) {
  moveTo(item, "sending");
  item.reason = "";
  item.started = performance.now();
  item.startLoaded = item.loaded;
  item.attempt += 1;
  startProgress(item);
  renderTransfer(item);
  sendFile(item);
}

function retry(item) {
  if ((item.state !== "failed" && item.state !== "cancelled") || !item.file) return;
  moveTo(item, "queued");
  resetLoaded(item, ackedBytes(item));
  item.reason = "";
  item.hashFailures = {};
  item.restarts = 0;
  resetProgressAnnouncements();
  renderTransfer(item);
  pump();
  renderOverall();
}

export function retryFailed() {
  for (const item of transfers) if (item.state === "failed") retry(item);
}

// "Cancel all": every file on its way or waiting for its turn. The queued ones go first, so that
// none of them starts as a slot frees up.
export function cancelAll() {
  const busy = transfers.filter((item) => isBusy(item) && item.state !== "cancelling");
  for (const item of busy.filter((each) => each.state === "queued")) cancel(item);
  for (const item of busy.filter((each) => each.state !== "queued")) cancel(item);
}

// The user stops a transfer: the PC drops what it has of the file at once. If the PC took the last
// chunk before the cancel reached it, the file is saved, and the row says so.
async function cancel(item) {
  if (isSettled(item) || item.state === "detached" || item.state === "cancelling") return;
  if (item.xhr) {
    cancelRaw(item);
    return;
  }
  if (!item.session) {
    abortChunks(item);
    resetLoaded(item, 0);
    cancelled(item);
    return;
  }
  cancelling(item);
  const record = await dropSession(item);
  if (record) {
    finishWithRecord(item, record);
    return;
  }
  resetLoaded(item, 0);
  cancelled(item);
}

// A paused transfer the user lets go: the PC drops its partial file, the row goes (or shows the file
// saved, if the PC had finished it meanwhile).
async function dismiss(item) {
  if (item.state !== "detached") return;
  moveTo(item, "cancelling");
  renderTransfer(item);
  const record = await dropSession(item);
  if (record) finishWithRecord(item, record);
  else removeTransfer(item);
}

// What was on its way when the page was last closed: shown until the user picks the file again.
function restoreQueue() {
  for (const [id, entry] of resumableSessions()) {
    const item = newTransfer(null, {
      key: entry.key,
      name: String(entry.name || t("unknown_file")),
      size: Number(entry.size) || 0,
      state: "detached",
      loaded: Number(entry.received) || 0,
      shown: Number(entry.received) || 0,
      session: { id },
      chunkSize: Number(entry.chunkSize) || 0,
      checks: entry.checks && typeof entry.checks === "object" ? entry.checks : {},
    });
    transfers.push(item);
    checkDetached(item);
  }
  if (transfers.length) {
    el.transfers.hidden = false;
    renderTransfers();
    renderOverall();
  }
}

// The PC may have finished the file (its last reply lost) or forgotten the session meanwhile.
async function checkDetached(item) {
  let session;
  try {
    const reply = await fetchSession(item.session.id);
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
  setLoaded(item, Number(session.received_bytes) || item.loaded);
  item.chunkSize = Number(session.chunk_size) || item.chunkSize;
  renderTransfer(item);
  renderOverall();
}
