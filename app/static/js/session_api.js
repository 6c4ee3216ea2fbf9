// The PC's resumable upload sessions (docs/upload-protocol.md): opening one, asking after one,
// dropping one, and where a chunk goes.

const SESSION_PATH = "/api/upload/session";

export function fetchSession(id) {
  return fetch(`${SESSION_PATH}/${id}`, { cache: "no-store" });
}

export function openSession(file) {
  return fetch(SESSION_PATH, {
    method: "POST",
    cache: "no-store",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({ name: file.name || "", size: file.size, type: file.type || "", last_modified: file.lastModified }),
  });
}

// A cancel of many files sends many of these at once, and the PC takes only so many requests at a time
// from one phone: a refusal for load (429, 503) or a lost request is tried again, a moment later each
// time, so that no partial file is left behind on the PC for the sweep.
const DELETE_TRIES = 5;
const DELETE_PAUSE_MS = 250;

// Tells the PC to drop the session and its partial file. Its answer is "cancelled", or, for a file it
// finished first, the upload's success reply with the record.
export async function deleteSession(id) {
  for (let tried = 1; ; tried++) {
    try {
      const reply = await fetch(`${SESSION_PATH}/${id}`, { method: "DELETE", cache: "no-store" });
      if ((reply.status !== 429 && reply.status !== 503) || tried === DELETE_TRIES) return reply;
    } catch (error) {
      if (tried === DELETE_TRIES) throw error;
    }
    await new Promise((resolve) => setTimeout(resolve, DELETE_PAUSE_MS * tried));
  }
}

export function chunkUrl(id, index) {
  return `${SESSION_PATH}/${id}/chunk/${index}`;
}
