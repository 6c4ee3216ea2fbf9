// What the page tells the visitor besides its cards: screen-reader announcements and a short toast.
import { el } from "./dom.js";

export function announce(text, urgent = false) {
  const region = urgent ? el.announceAlert : el.announcePolite;
  // Clearing first makes screen readers repeat a text that happens to be the same as the last one.
  region.textContent = "";
  window.setTimeout(() => {
    region.textContent = text;
  }, 60);
}

let toastTimer = 0;
export function showToast(text) {
  el.toast.textContent = text;
  el.toast.hidden = false;
  window.clearTimeout(toastTimer);
  toastTimer = window.setTimeout(() => {
    el.toast.hidden = true;
  }, 2600);
}
