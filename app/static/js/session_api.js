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

// Tells the PC to drop the session and its partial file. Its answer is "cancelled", or, for a file it
// finished first, the upload's success reply with the record.
export function deleteSession(id) {
  return fetch(`${SESSION_PATH}/${id}`, { method: "DELETE", cache: "no-store" });
}

export function chunkUrl(id, index) {
  return `${SESSION_PATH}/${id}/chunk/${index}`;
}
