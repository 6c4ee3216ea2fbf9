// A transfer's speed, measured over the last few seconds of its progress.
import { scheduleRender } from "./transfer_view.js";

const SPEED_WINDOW_MS = 3000;

export function startProgress(item) {
  item.samples = [{ time: performance.now(), loaded: item.loaded }];
  item.speed = 0;
}

// `item.loaded` moved: a new sample, the speed over the window, a render at the next frame.
export function noteProgress(item) {
  const now = performance.now();
  item.samples.push({ time: now, loaded: item.loaded });
  while (item.samples.length > 2 && now - item.samples[0].time > SPEED_WINDOW_MS) item.samples.shift();
  const first = item.samples[0];
  const seconds = (now - first.time) / 1000;
  if (seconds > 0.2) item.speed = Math.max(0, (item.loaded - first.loaded) / seconds);
  scheduleRender(item);
}
