// Speeds, measured over the last few seconds of progress: each transfer's own and the page's over all
// of them (which many small files, each over in a moment, make too).
import { bytesMoved } from "./transfers.js";

const SPEED_WINDOW_MS = 3000;
const OVERALL_WINDOW_MS = 5000;

// The speed over the samples (time, bytes) after dropping those older than `windowMs`; 0 until a
// fifth of a second is covered.
export function speedOver(samples, now, windowMs) {
  while (samples.length > 2 && now - samples[0].time > windowMs) samples.shift();
  const first = samples[0];
  const last = samples[samples.length - 1];
  const seconds = (last.time - first.time) / 1000;
  return seconds > 0.2 ? Math.max(0, (last.bytes - first.bytes) / seconds) : 0;
}

export function startProgress(item) {
  item.samples = [{ time: performance.now(), bytes: item.shown }];
  item.speed = 0;
}

// `item.loaded` moved: a new sample and the speed over the window.
export function noteProgress(item) {
  const now = performance.now();
  item.samples.push({ time: now, bytes: item.shown });
  item.speed = speedOver(item.samples, now, SPEED_WINDOW_MS);
}

const overallSamples = [];

// The page's speed over all transfers; called at each render of the overall line.
export function overallSpeed() {
  const now = performance.now();
  overallSamples.push({ time: now, bytes: bytesMoved() });
  // A quiet spell ends the window: the speed then falls to nothing rather than lingering.
  const last = overallSamples[overallSamples.length - 2];
  if (last && now - last.time > OVERALL_WINDOW_MS) overallSamples.splice(0, overallSamples.length - 1);
  return speedOver(overallSamples, now, OVERALL_WINDOW_MS);
}
