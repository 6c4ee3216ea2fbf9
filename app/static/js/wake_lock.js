// A phone that locks its screen halts the upload; the page keeps it awake while files are on their way.
import { uploading } from "./transfers.js";

let wakeLock = null;

export async function updateWakeLock() {
  if (!("wakeLock" in navigator)) return;
  try {
    if (uploading() && !wakeLock && document.visibilityState === "visible") {
      wakeLock = await navigator.wakeLock.request("screen");
      wakeLock.addEventListener("release", () => {
        wakeLock = null;
      });
    } else if (!uploading() && wakeLock) {
      const lock = wakeLock;
      wakeLock = null;
      await lock.release();
    }
  } catch (_) {
    wakeLock = null;
  }
}
