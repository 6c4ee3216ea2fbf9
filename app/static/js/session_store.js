// The sessions this page has open, kept in localStorage, so that a reload can resume what it was
// sending: id → { key (the file's name, size and date), name, size, received, updated, chunkSize,
// checks (the SHA-256 of a few chunks the PC accepted, index → hex) }.
import { readStored, writeStored } from "./storage.js";
import { ackedBytes, transfers } from "./transfers.js";

const SESSIONS_KEY = "vyrel.uploads";
// The PC forgets a session a day after its last chunk; so does the page.
const SESSION_MAX_AGE_MS = 24 * 3600 * 1000;

function loadSessions() {
  try {
    const value = JSON.parse(readStored(SESSIONS_KEY) || "{}");
    return value && typeof value === "object" && !Array.isArray(value) ? value : {};
  } catch (_) {
    return {};
  }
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
