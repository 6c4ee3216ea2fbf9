// What the page keeps in localStorage across reloads: the sessions it has open, so that a reload can
// resume what it was sending: id → { key (the file's name, size and date), name, size, received,
// updated, chunkSize, checks (the SHA-256 of a few chunks the PC accepted, index → hex) }; and the
// files it saved, so that picking them again does not send them twice.
import { readStored, writeStored } from "./storage.js";
import { ackedBytes, nameSizeKey, transfers } from "./transfers.js";

const SESSIONS_KEY = "vyrel.uploads";
// The PC forgets a session a day after its last chunk; so does the page.
const SESSION_MAX_AGE_MS = 24 * 3600 * 1000;

// The object stored under `key`, or an empty one when there is none (or it is not an object).
function loadObject(key) {
  try {
    const value = JSON.parse(readStored(key) || "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch (_) {
    return {};
  }
}

function loadSessions() {
  return loadObject(SESSIONS_KEY);
}

function saveSessions(sessions) {
  // Without storage a reload starts the file over; nothing else changes.
  writeStored(SESSIONS_KEY, JSON.stringify(sessions));
}

export function rememberSession(item) {
  if (!item.session) return;
  const sessions = loadSessions();
  sessions[item.session.id] = {
    key: item.key,
    name: item.name,
    size: item.size,
    received: ackedBytes(item),
    updated: Date.now(),
    chunkSize: item.session.chunk_size || 0,
    checks: item.checks,
  };
  saveSessions(sessions);
}

export function forgetSession(id) {
  if (!id) return;
  const sessions = loadSessions();
  if (!(id in sessions)) return;
  delete sessions[id];
  saveSessions(sessions);
}

// A stored session for this file that no transfer on the page is using.
export function storedSessionFor(item) {
  const sessions = loadSessions();
  const used = new Set(transfers.filter((each) => each !== item && each.session).map((each) => each.session.id));
  for (const [id, entry] of Object.entries(sessions)) {
    if (entry && entry.key === item.key && !used.has(id)) return id;
  }
  return null;
}

// The stored sessions young enough to resume, as [id, entry]; the rest are forgotten.
export function resumableSessions() {
  const sessions = loadSessions();
  const kept = [];
  let changed = false;
  for (const [id, entry] of Object.entries(sessions)) {
    if (!entry || typeof entry.key !== "string" || !(Date.now() - entry.updated < SESSION_MAX_AGE_MS)) {
      delete sessions[id];
      changed = true;
      continue;
    }
    kept.push([id, entry]);
  }
  if (changed) saveSessions(sessions);
  return kept;
}

// The files this page saved on the PC in the last day, by name and size (a phone hands over a fresh
// copy with a new date at each pick): name|size → { saved (the PC's name), at }.
const SAVED_KEY = "vyrel.saved";
// Enough for a few days of photos; the oldest go first.
const SAVED_MAX = 2000;

function loadSaved() {
  return loadObject(SAVED_KEY);
}

export function rememberSaved(item, savedName) {
  if (!item.key) return;
  const saved = loadSaved();
  saved[nameSizeKey(item.key)] = { saved: String(savedName || item.name), at: Date.now() };
  const keys = Object.keys(saved);
  for (const key of keys.slice(0, Math.max(0, keys.length - SAVED_MAX))) delete saved[key];
  writeStored(SAVED_KEY, JSON.stringify(saved));
}

// Whether this page saved a file of this name and size on the PC within the last day.
export function savedBefore(key) {
  const entry = loadSaved()[nameSizeKey(key)];
  return Boolean(entry && Date.now() - entry.at < SESSION_MAX_AGE_MS);
}
