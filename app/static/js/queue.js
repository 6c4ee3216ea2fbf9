// The upload queue: picked files become transfers, at most MAX_PARALLEL send at once, the rest wait
// their turn; a failed one can be retried, any unfinished one cancelled. What was on its way before a
// reload is shown again until its file is picked once more.
import { abortChunks } from "./chunk_slots.js";
import { el } from "./dom.js";
import { t } from "./language.js";
import { announce } from "./notices.js";
import { startProgress } from "./progress.js";
import { dropSession, pumpChunks, sendFile } from "./resumable_upload.js";
import { fetchSession } from "./session_api.js";
import { forgetSession, resumableSessions } from "./session_store.js";
import { onTransferAction, removeTransfer, renderOverall, renderTransfer, renderTransfers, resetProgressAnnouncements } from "./transfer_view.js";
import { ackedBytes, activeCount, fileKey, newTransfer, transfers } from "./transfers.js";
import { fail, finishWithRecord, onTransferEnded } from "./upload_outcome.js";
import { updateWakeLock } from "./wake_lock.js";

const MAX_PARALLEL = 3;

// Hooks the queue to the transfers' rows and endings, and brings back what was on its way.
export function startQueue() {
  onTransferEnded(pump);
  onTransferAction((item) => {
    if (item.state === "failed") retry(item);
    else cancel(item);
  });
  restoreQueue();
}

export function addFiles(files) {
  const list = Array.from(files || []);
  if (!list.length) return;
  for (const file of list) {
    const key = fileKey(file);
    // The same file picked again after a reload takes up its old transfer.
    const detached = transfers.find((item) => item.state === "detached" && item.key === key);
    if (detached) {
      detached.file = file;
      detached.name = file.name || detached.name;
      detached.state = "queued";
    } else {
      transfers.push(newTransfer(file));
    }
  }
  el.transfers.hidden = false;
  resetProgressAnnouncements();
  renderTransfers();
  announce(t("ann_added", { n: list.length }));
  pump();
  renderOverall();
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
  item.state = "sending";
  item.reason = "";
  item.started = performance.now();
  item.startLoaded = item.loaded;
  item.attempt += 1;
  startProgress(item);
  renderTransfer(item);
  sendFile(item);
}

function retry(item) {
  if (item.state !== "failed" || !item.file) return;
  item.state = "queued";
  item.loaded = ackedBytes(item);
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

function cancel(item) {
  if (item.xhr) {
    item.xhr.abort();
    return;
  }
  if (item.state === "done" || item.state === "failed") return;
  abortChunks(item);
  dropSession(item);
  if (item.state === "detached") removeTransfer(item);
  else fail(item, t("err_cancelled"));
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
      session: { id },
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
  item.loaded = Number(session.received_bytes) || item.loaded;
  renderTransfer(item);
  renderOverall();
}
