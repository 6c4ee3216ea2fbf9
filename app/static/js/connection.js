// Whether the PC can be reached, as the page last heard it: the browser's own online flag, the live
// channel, and the last request that went (or failed to go) through. Any one of them failing means
// "waiting for the connection" at once; the live channel opening or a request answered by the PC
// clears a failed request.

let online = typeof navigator === "undefined" || navigator.onLine !== false;
let channel = "connecting"; // "connecting" (never open yet), "open" or "closed"
let requestFailed = false;
const connectionListeners = [];

// `listener()` runs whenever the answer of `connectionLost()` or `channelState()` may have changed.
export function onConnectionChanged(listener) {
  connectionListeners.push(listener);
}

function changed() {
  for (const listener of connectionListeners) listener();
}

export function connectionLost() {
  return !online || channel === "closed" || requestFailed;
}

export function channelState() {
  return channel;
}

export function noteOnline(value) {
  if (online === value) return;
  online = value;
  changed();
}

// The live channel is "open", or "closed" (after it had been open), or still "connecting" (never open).
// Its opening also clears a failed request: the PC is there.
export function noteChannel(state) {
  const cleared = state === "open" && requestFailed;
  if (cleared) requestFailed = false;
  if (state === channel && !cleared) return;
  channel = state;
  changed();
}

export function noteRequestFailed() {
  if (requestFailed) return;
  requestFailed = true;
  changed();
}

export function noteRequestAnswered() {
  if (!requestFailed) return;
  requestFailed = false;
  changed();
}
