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
// shown), so that long names that share a start can still be told apart. The name is isolated from the
// text around it (dir="auto": its own first strong letter sets its direction); a name with
// right-to-left letters is never cut in two, since the cut would fall inside a right-to-left run and
// lay its halves out in the wrong order: it is shown whole, cut short at its visual end if need be.
const NAME_END_CHARS = 8;
const EXTENSION_MAX = 10;
const RIGHT_TO_LEFT = /[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/u;

// Where `name` is cut into its start and its end (an index into its code points; 0: not cut).
export function nameCut(name) {
  const chars = Array.from(String(name));
  if (RIGHT_TO_LEFT.test(name)) return 0;
  const dot = chars.lastIndexOf(".");
  const extension = dot > 0 && chars.length - dot <= EXTENSION_MAX ? chars.length - dot : 0;
  let cut = Math.max(0, chars.length - extension - NAME_END_CHARS);
  // A space at the cut goes with the end, which keeps it (a block drops a space at its line's end).
  while (cut > 0 && /\s/.test(chars[cut - 1])) cut -= 1;
  return cut;
}

export function fillFileName(node, name) {
  const text = String(name);
  const chars = Array.from(text);
  const cut = nameCut(text);
  const whole = RIGHT_TO_LEFT.test(text);
  const head = document.createElement("span");
  head.className = "fname-head";
  appendBreakable(head, whole ? text : chars.slice(0, cut).join(""));
  const tail = document.createElement("span");
  tail.className = "fname-tail";
  appendBreakable(tail, whole ? "" : chars.slice(cut).join(""));
  node.classList.add("fname");
  node.dir = "auto";
  node.replaceChildren(head, tail);
  node.title = text;
}

// `text` with a line-break opportunity (<wbr>) after each "_", "." and "-" but the dot before the
// extension: where a name without spaces must wrap (a narrow screen, a big zoom), it wraps between its
// parts, "IMG_" and "4501.MOV", and an extension never stands alone on a line.
function appendBreakable(node, text) {
  // (No look-behind in the pattern: Safari before 16.4 cannot parse one, and would drop the script.)
  const parts = text.match(/[^_.-]*[_.-]|[^_.-]+$/g) || [];
  parts.forEach((part, i) => {
    const extension = i === parts.length - 1 && i > 0 && parts[i - 1].endsWith(".");
    if (i && !extension) node.append(document.createElement("wbr"));
    node.append(part);
  });
}

// A name inside a sentence, isolated so that a right-to-left name does not reorder the words around it.
export function isolated(name) {
  return `\u2068${name}\u2069`;
}
