// The chunk requests on their way, counted across the page (at most CHUNKS_IN_FLIGHT at once), and
// each transfer's own in `item.inflight` (index → entry).

const CHUNKS_IN_FLIGHT = 3;

let chunksInFlight = 0;

export function hasFreeSlot() {
  return chunksInFlight < CHUNKS_IN_FLIGHT;
}

// Takes a slot for chunk `index` of `item`; the entry tracks its request.
export function openChunk(item, index) {
  const entry = { index, loaded: 0, xhr: null, ended: false, lost: false, timer: 0 };
  item.inflight.set(index, entry);
  chunksInFlight += 1;
  return entry;
}

// Gives the slot back (once per entry) and stops the entry's stall watch.
export function endChunk(item, entry) {
  if (entry.ended) return;
  entry.ended = true;
  window.clearInterval(entry.timer);
  if (item.inflight.get(entry.index) === entry) item.inflight.delete(entry.index);
  chunksInFlight -= 1;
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
