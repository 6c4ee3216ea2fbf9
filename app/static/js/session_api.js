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

// Tells the PC to drop the session and its partial file; nothing waits for the answer.
export function deleteSession(id) {
  fetch(`${SESSION_PATH}/${id}`, { method: "DELETE", cache: "no-store" }).catch(() => {});
}

export function chunkUrl(id, index) {
  return `${SESSION_PATH}/${id}/chunk/${index}`;
}
