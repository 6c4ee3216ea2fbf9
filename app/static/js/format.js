// Sizes, speeds and remaining times as the page shows them.
import { t } from "./language.js";

export function formatSize(n) {
  if (!Number.isFinite(n) || n < 0) n = 0;
  // A no-break space keeps number and unit on one line.
  if (n < 1024) return `${Math.round(n)}\u00a0B`;
  if (n < 1048576) return `${(n / 1024).toFixed(1)}\u00a0KB`;
  if (n < 1073741824) return `${(n / 1048576).toFixed(1)}\u00a0MB`;
  return `${(n / 1073741824).toFixed(2)}\u00a0GB`;
}

export function formatSpeed(bytesPerSecond) {
  return `${(bytesPerSecond / 1048576).toFixed(1)}\u00a0MB/s`;
}

export function formatEta(seconds) {
  if (!Number.isFinite(seconds) || seconds <= 0) return "";
  if (seconds < 60) return t("eta_s", { n: Math.max(1, Math.round(seconds)) });
  if (seconds < 3600) return t("eta_m", { n: Math.round(seconds / 60) });
  const h = Math.floor(seconds / 3600);
  return t("eta_h", { h, m: Math.round((seconds - h * 3600) / 60) });
}

// A file name as two spans, its start (which may be cut short) and its end with the extension (always
// shown), so that long names that share a start can still be told apart.
const NAME_END_CHARS = 8;
const EXTENSION_MAX = 10;

export function fillFileName(node, name) {
  const chars = Array.from(String(name));
  const dot = chars.lastIndexOf(".");
  const extension = dot > 0 && chars.length - dot <= EXTENSION_MAX ? chars.length - dot : 0;
  let cut = Math.max(0, chars.length - extension - NAME_END_CHARS);
  // A space at the cut goes with the end, which keeps it (a block drops a space at its line's end).
  while (cut > 0 && /\s/.test(chars[cut - 1])) cut -= 1;
  const head = document.createElement("span");
  head.className = "fname-head";
  head.textContent = chars.slice(0, cut).join("");
  const tail = document.createElement("span");
  tail.className = "fname-tail";
  tail.textContent = chars.slice(cut).join("");
  node.classList.add("fname");
  node.replaceChildren(head, tail);
  node.title = String(name);
}
