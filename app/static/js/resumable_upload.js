// A file sent in chunks through a resumable session on the PC (docs/upload-protocol.md): a few chunk
// requests at once across the page, each with its SHA-256, so a lost connection, a locked phone or a
// reload costs at most the chunks that were on their way. A PC without that route gets the file as
// one raw POST instead.
import { abortChunks, endChunk, freeSlotFor, openChunk } from "./chunk_slots.js";
import { noteRequestAnswered, noteRequestFailed } from "./connection.js";
import { reconnectIfClosed } from "./live.js";
import { announce } from "./notices.js";
import { t } from "./language.js";
import { noteProgress, startProgress } from "./progress.js";
import { sendRaw } from "./raw_upload.js";
import { parseJson, readJson } from "./requests.js";
import { chunkUrl, deleteSession, fetchSession, openSession } from "./session_api.js";
import { forgetSession, rememberSession, storedSessionFor } from "./session_store.js";
import { hashChunk } from "./chunk_hashes.js";
import { renderOverall, renderTransfer, scheduleRender } from "./transfer_view.js";
import { ackedBytes, chunkLength, isActive, moveTo, resetLoaded, setLoaded, transfers } from "./transfers.js";
import { fail, finishWithRecord, replyReason } from "./upload_outcome.js";

// A chunk whose bytes make no progress for this long is given up and sent again.
const CHUNK_STALL_MS = 20000;
const CHUNK_REPLY_WAIT_MS = 60000;
const HASH_RETRIES = 3;
const RETRY_MAX_MS = 15000;

let chunkedAvailable = null; // null: not known yet; false: the PC only takes raw uploads

// Sends `item` (already "sending") the way the PC takes files.
export function sendFile(item) {
  if (chunkedAvailable === false) sendRaw(item);
  else startChunked(item, item.attempt);
}

function updateLoaded(item) {
  let bytes = ackedBytes(item);
  for (const entry of item.inflight.values()) if (!item.done.has(entry.index)) bytes += entry.loaded;
  setLoaded(item, bytes);
  noteProgress(item);
  scheduleRender(item);
}

// The session for `item`: the one it (or its file, before a reload) already has, or a new one, as
// { session }. Null when this attempt is over here: superseded, failed, or the file went up raw.
async function sessionFor(item, current) {
  const known = (item.session && item.session.id) || storedSessionFor(item);
  if (known) {
    const reply = await fetchSession(known);
    if (!current()) return null;
    if (reply.ok) {
      const session = await reply.json();
      if (session) return { session };
    } else if (reply.status === 404) {
      forgetSession(known);
      item.session = null;
      item.done.clear();
      item.checks = {};
    } else {
      fail(item, replyReason(reply.status, await readJson(reply)));
      return null;
    }
  }
  const reply = await openSession(item.file);
  if (!current()) {
    if (reply.ok) dropUnusedSession(reply);
    return null;
  }
  if (reply.status === 404 || reply.status === 405) {
    chunkedAvailable = false;
    sendRaw(item);
    return null;
  }
  if (!reply.ok) {
    fail(item, replyReason(reply.status, await readJson(reply)));
    return null;
  }
  // The attempt can end while the reply's body is still on its way, too.
  const session = await reply.json();
  if (!current()) {
    if (session && session.id) deleteSession(session.id).catch(() => {});
    return null;
  }
  return { session };
}

// The PC opened a session for an attempt that ended while the reply was on its way (a cancel, or a
// newer attempt that opens its own): nothing will be sent to it, so its partial file goes now.
async function dropUnusedSession(reply) {
  const session = await readJson(reply);
  if (session && session.id) deleteSession(session.id).catch(() => {});
}

// Starts a session, or takes up the one this item already has, and queues the chunks the PC is missing.
async function startChunked(item, attempt) {
  const current = () => item.attempt === attempt && (item.state === "sending" || item.state === "waiting");
  let found;
  try {
    found = await sessionFor(item, current);
    noteRequestAnswered();
  } catch (_) {
    if (current()) waitForNetwork(item, attempt);
    return;
  }
  if (!found || !current()) return;
  takeUpSession(item, found.session);
}

function takeUpSession(item, session) {
  chunkedAvailable = true;
  item.session = session;
  if (session.complete && session.file) {
    finishWithRecord(item, session.file);
    return;
  }
  const missing = new Set(Array.isArray(session.missing) ? session.missing : []);
  item.done = new Set();
  for (let i = 0; i < session.chunk_count; i++) if (!missing.has(i)) item.done.add(i);
  item.pending = [...missing].filter((index) => !item.inflight.has(index));
  // Every chunk is there but the PC could not finish the file: any chunk sent again retries that.
  if (!missing.size && !item.inflight.size) item.pending = [session.chunk_count - 1];
  moveTo(item, "sending");
  item.retryCount = 0;
  rememberSession(item);
  updateLoaded(item);
  renderTransfer(item);
  pumpChunks();
  checkStalled(item);
}

export function pumpChunks() {
  for (;;) {
    // The file with the fewest chunks on their way goes next, so small files are not stuck behind a big one.
    let item = null;
    let slot = null;
    for (const each of transfers) {
      if (each.state !== "sending" || !each.session || !each.pending.length) continue;
      if (item && each.inflight.size >= item.inflight.size) continue;
      const free = freeSlotFor(each);
      if (!free) continue;
      item = each;
      slot = free;
    }
    if (!item) break;
    sendChunk(item, item.pending.shift(), slot);
  }
}

// Every chunk sent and none accepted as the last one: ask the PC where things stand.
function checkStalled(item) {
  if (item.state !== "sending" || !item.session || item.pending.length || item.inflight.size) return;
  startChunked(item, item.attempt);
}

// Hashes started before their chunk's turn, so that a slot coming free finds its chunk hashed: the
// next chunks are hashed while the ones before them are sent. Kept by chunk size and index, which say
// which bytes of the file were hashed.
const HASH_AHEAD = 2;
const hashesAhead = new WeakMap();

function chunkSlice(item, index) {
  const start = index * item.session.chunk_size;
  return item.file.slice(start, start + chunkLength(item, index));
}

function hashAhead(item) {
  let ahead = hashesAhead.get(item);
  if (!ahead) hashesAhead.set(item, (ahead = new Map()));
  for (const index of item.pending.slice(0, HASH_AHEAD)) {
    const key = `${item.session.chunk_size}:${index}`;
    if (ahead.has(key)) continue;
    const hash = hashChunk(chunkSlice(item, index));
    hash.catch(() => ahead.delete(key));
    ahead.set(key, hash);
  }
}

function chunkHash(item, index) {
  const ahead = hashesAhead.get(item);
  const key = `${item.session.chunk_size}:${index}`;
  const known = ahead && ahead.get(key);
  if (!known) return hashChunk(chunkSlice(item, index));
  ahead.delete(key);
  return known;
}

async function sendChunk(item, index, slot) {
  const attempt = item.attempt;
  const entry = openChunk(item, index, slot);
  const length = chunkLength(item, index);
  // The slice itself is what goes up: Chromium sends a Blob body many times faster than an ArrayBuffer.
  const blob = chunkSlice(item, index);
  let hash;
  try {
    const hashing = chunkHash(item, index);
    hashAhead(item);
    hash = await hashing;
  } catch (_) {
    endChunk(item, entry);
    if (item.attempt === attempt && isActive(item)) fail(item, t("err_file"));
    return;
  }
  if (entry.ended || item.attempt !== attempt || item.state !== "sending") {
    endChunk(item, entry);
    if (item.attempt === attempt && item.state === "waiting") item.pending.unshift(index);
    pumpChunks();
    return;
  }
  putChunk(item, entry, { blob, length, hash, attempt });
}

// Keeps the hashes of the first few chunks the PC accepted, to recognise the file after a reload.
const CHECKED_CHUNKS = 2;

function keepCheck(item, index, hash) {
  if (Object.keys(item.checks).length < CHECKED_CHUNKS && !(index in item.checks)) item.checks[index] = hash;
}

// One PUT of a chunk, given up when its bytes stall (or its answer does not come).
function putChunk(item, entry, { blob, length, hash, attempt }) {
  const index = entry.index;
  const xhr = new XMLHttpRequest();
  entry.xhr = xhr;
  let lastProgress = performance.now();
  let allSent = false;
  entry.timer = window.setInterval(() => {
    const limit = allSent ? CHUNK_REPLY_WAIT_MS : CHUNK_STALL_MS;
    if (performance.now() - lastProgress > limit) {
      entry.lost = true;
      xhr.abort();
    }
  }, 1000);
  xhr.open("PUT", chunkUrl(item.session.id, index));
  xhr.setRequestHeader("Content-Type", "application/octet-stream");
  xhr.setRequestHeader("X-Chunk-SHA256", hash);
  xhr.upload.addEventListener("progress", (event) => {
    if (entry.ended) return;
    lastProgress = performance.now();
    entry.loaded = Math.min(event.loaded, length);
    updateLoaded(item);
  });
  xhr.upload.addEventListener("load", () => {
    lastProgress = performance.now();
    allSent = true;
  });
  xhr.addEventListener("load", () => {
    if (entry.ended) return;
    endChunk(item, entry);
    // The PC answers: the live channel need not wait for its next try either.
    if (xhr.status) {
      noteRequestAnswered();
      reconnectIfClosed();
    }
    if (item.attempt === attempt) chunkAnswered(item, index, xhr, hash);
    pumpChunks();
  });
  const lost = () => {
    if (entry.ended) return;
    endChunk(item, entry);
    if (item.attempt === attempt && isActive(item)) {
      item.pending.unshift(index);
      waitForNetwork(item, attempt);
    }
    pumpChunks();
  };
  xhr.addEventListener("error", lost);
  xhr.addEventListener("timeout", lost);
  xhr.addEventListener("abort", () => {
    if (entry.lost) lost();
    else endChunk(item, entry);
  });
  xhr.send(blob);
}

function chunkAnswered(item, index, xhr, hash) {
  const reply = parseJson(xhr.responseText);
  const status = xhr.status;
  if (status === 200 && reply && reply.status === "success") {
    const record = Array.isArray(reply.files) ? reply.files[0] : null;
    if (record) finishWithRecord(item, record);
    else fail(item, t("err_reply"));
  } else if (status === 200) {
    item.done.add(index);
    keepCheck(item, index, hash);
    item.retryCount = 0;
    rememberSession(item);
    updateLoaded(item);
    checkStalled(item);
  } else if (status === 422) {
    // Damaged on the way: the same bytes once more, a few times.
    item.hashFailures[index] = (item.hashFailures[index] || 0) + 1;
    if (item.hashFailures[index] > HASH_RETRIES) fail(item, t("err_hash"));
    else item.pending.unshift(index);
  } else if (status === 409) {
    // Another request of ours took this chunk over; it reports for both.
    checkStalled(item);
  } else if (status === 404 && item.restarts < 2) {
    restartSession(item);
  } else if (status === 0) {
    item.pending.unshift(index);
    waitForNetwork(item, item.attempt);
  } else {
    fail(item, replyReason(status, reply));
  }
}

// The PC no longer knows the session (cancelled elsewhere, or a day went by): start afresh.
function restartSession(item) {
  item.restarts += 1;
  forgetSession(item.session && item.session.id);
  abortChunks(item);
  item.session = null;
  item.done.clear();
  item.checks = {};
  item.pending = [];
  item.attempt += 1;
  resetLoaded(item, 0);
  startChunked(item, item.attempt);
}

// The connection is gone: keep what the PC has, try again in growing steps (at once when the
// browser says it is back online or the page is shown again).
function waitForNetwork(item, attempt) {
  if (item.attempt !== attempt || !isActive(item)) return;
  noteRequestFailed();
  if (item.state !== "waiting") {
    moveTo(item, "waiting");
    item.speed = 0;
    announce(t("ann_waiting", { name: item.name }));
    renderTransfer(item);
    renderOverall();
  }
  window.clearTimeout(item.retryTimer);
  const delay = Math.min(RETRY_MAX_MS, 1000 * 2 ** Math.min(item.retryCount, 4)) + Math.random() * 300;
  item.retryCount += 1;
  item.retryTimer = window.setTimeout(() => resumeWaiting(item), delay);
}

function resumeWaiting(item) {
  if (item.state !== "waiting") return;
  window.clearTimeout(item.retryTimer);
  item.retryTimer = 0;
  startProgress(item);
  startChunked(item, item.attempt);
}

export function resumeAllWaiting() {
  for (const item of transfers) if (item.state === "waiting") resumeWaiting(item);
}

// Cancelling also tells the PC, so that its partial file goes at once. Resolves with the PC's record
// of the file when the PC had finished it before the cancel came (the last chunk's reply was still on
// its way), else with null.
export async function dropSession(item) {
  const id = item.session && item.session.id;
  item.session = null;
  item.done = new Set();
  item.checks = {};
  if (!id) return null;
  forgetSession(id);
  try {
    const reply = await deleteSession(id);
    const body = await readJson(reply);
    if (reply.ok && body && body.status === "success" && Array.isArray(body.files)) return body.files[0] || null;
  } catch (_) {
    // The PC is out of reach: it drops the partial file itself a day later.
  }
  return null;
}
