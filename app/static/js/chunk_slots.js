// The chunk requests on their way, counted across the page, and each transfer's own in
// `item.inflight` (index → entry). SHARED_SLOTS requests at once for any file, and one more kept for
// files of a single chunk, so that a small file never waits behind a big file's chunks.

const SHARED_SLOTS = 3;
const SMALL_FILE_SLOTS = 1;

const inUse = { shared: 0, small: 0 };

function fitsOneChunk(item) {
  return Boolean(item.session) && item.session.chunk_count <= 1;
}

// The slot chunk requests of `item` would take now ("shared" or "small"), or null when none is free.
export function freeSlotFor(item) {
  if (inUse.shared < SHARED_SLOTS) return "shared";
  if (fitsOneChunk(item) && inUse.small < SMALL_FILE_SLOTS) return "small";
  return null;
}

// Takes `slot` for chunk `index` of `item`; the entry tracks its request.
export function openChunk(item, index, slot) {
  const entry = { index, slot, loaded: 0, xhr: null, ended: false, lost: false, timer: 0 };
  item.inflight.set(index, entry);
  inUse[slot] += 1;
  return entry;
}

// Gives the slot back (once per entry) and stops the entry's stall watch.
export function endChunk(item, entry) {
  if (entry.ended) return;
  entry.ended = true;
  window.clearInterval(entry.timer);
  if (item.inflight.get(entry.index) === entry) item.inflight.delete(entry.index);
  inUse[entry.slot] -= 1;
}

// Ends every chunk request of `item` and its pending retry.
export function abortChunks(item) {
  for (const entry of [...item.inflight.values()]) {
    endChunk(item, entry);
    if (entry.xhr) entry.xhr.abort();
  }
  window.clearTimeout(item.retryTimer);
  item.retryTimer = 0;
}
