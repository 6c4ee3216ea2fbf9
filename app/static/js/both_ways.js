// What goes both ways besides uploads: the files the PC offers ("Bilgisayardan", each with an
// "İndir" link), the texts the PC and the phones sent (each with "Kopyala" and, for a link, "Aç"), and
// the text box that sends a text or link to the PC, as pasting text onto the page does. Only the PC's
// own network sees the offers and the texts: through the tunnel the card keeps just the text box. A
// text is shown as text, never as markup, and only an http or https link gets an "Aç".
import { copyFrom } from "./copy_field.js";
import { el } from "./dom.js";
import { formatSize } from "./format.js";
import { t } from "./language.js";
import { announce, showToast } from "./notices.js";
import { getJson, readJson } from "./requests.js";

const SHARED_TEXTS_SHOWN = 20;

let sharedOffers = [];
// Newest first, from the PC and from the phones.
let sharedTexts = [];
// Whether this page may see what the PC offers (not through the tunnel).
let seesShared = false;

// One http:// or https:// address and nothing else, as the PC decides it.
function webLinkOf(text) {
  const trimmed = text.trim();
  if (!/^https?:\/\/[^\s/]/i.test(trimmed) || /[\s\u0000-\u001f\u007f]/.test(trimmed)) return null;
  try {
    const url = new URL(trimmed);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch (_) {
    return null;
  }
}

export async function refreshShared() {
  try {
    const [outbox, kept] = await Promise.all([getJson("/api/outbox"), getJson("/api/texts")]);
    seesShared = true;
    sharedOffers = Array.isArray(outbox.files) ? outbox.files : [];
    const all = [...(Array.isArray(kept.from_pc) ? kept.from_pc : []), ...(Array.isArray(kept.from_phones) ? kept.from_phones : [])];
    sharedTexts = all.filter((m) => m && typeof m.text === "string").sort((a, b) => b.time - a.time).slice(0, SHARED_TEXTS_SHOWN);
  } catch (_) {
    // 403 through the tunnel, or the PC out of reach: what was shown stays, the text box works.
  }
  renderShared();
}

// Takes a live event that belongs here; false for any other.
export function applySharedEvent(message) {
  if (message.event === "outbox_updated" && message.data && Array.isArray(message.data.files)) {
    seesShared = true;
    sharedOffers = message.data.files;
  } else if ((message.event === "pc_text" || message.event === "text_received") && message.data &&
             typeof message.data.text === "string") {
    seesShared = true;
    sharedTexts = [message.data, ...sharedTexts.filter((m) => m.id !== message.data.id)].slice(0, SHARED_TEXTS_SHOWN);
    if (message.event === "pc_text") announce(t("ann_pc_text"));
  } else {
    return false;
  }
  renderShared();
  return true;
}

function sharedOfferItem(offer) {
  const li = document.createElement("li");
  li.className = "r-item offer";
  li.dataset.id = offer.id;
  const body = document.createElement("span");
  body.className = "r-body";
  const name = document.createElement("span");
  name.className = "r-name";
  name.textContent = offer.name;
  const meta = document.createElement("span");
  meta.className = "r-meta";
  meta.textContent = offer.formatted_size || formatSize(offer.size);
  body.append(name, meta);
  const link = document.createElement("a");
  link.className = "btn btn-small";
  link.href = offer.url;
  link.download = offer.name;
  link.textContent = t("download");
  link.setAttribute("aria-label", `${t("download")}: ${offer.name}`);
  li.append(body, link);
  return li;
}

function sharedTextItem(message) {
  const li = document.createElement("li");
  li.className = "r-item pc-text";
  li.dataset.id = message.id;
  const from = document.createElement("span");
  from.className = "r-meta pc-text-from";
  from.textContent = message.from === "PC" ? t("text_from_pc") : t("text_from_phone", { from: message.from });
  const text = document.createElement("textarea");
  text.className = "pc-text-body";
  text.readOnly = true;
  // Room for a few lines of a phone's width; the field scrolls for more.
  text.rows = Math.min(5, Math.max(2, message.text.split("\n").length + Math.floor(message.text.length / 32)));
  text.value = message.text;  // a field's value: never read as markup
  text.setAttribute("aria-label", t("pc_text_label"));
  const actions = document.createElement("span");
  actions.className = "pc-text-actions";
  const copy = document.createElement("button");
  copy.type = "button";
  copy.className = "btn btn-small";
  copy.textContent = t("copy");
  copy.addEventListener("click", () => copyFrom(text, copy));
  actions.append(copy);
  const link = webLinkOf(message.text);
  if (link) {
    const open = document.createElement("a");
    open.className = "btn btn-small";
    open.href = link;
    open.target = "_blank";
    open.rel = "noopener noreferrer";
    open.textContent = t("open_link");
    actions.append(open);
  }
  li.append(from, text, actions);
  return li;
}

export function renderShared() {
  el.offersBlock.hidden = !seesShared;
  el.offerList.replaceChildren(...sharedOffers.map(sharedOfferItem));
  el.offersEmpty.hidden = sharedOffers.length > 0;
  el.pcTextsBlock.hidden = !seesShared || sharedTexts.length === 0;
  el.pcTextList.replaceChildren(...sharedTexts.map(sharedTextItem));
  el.textInput.placeholder = t("text_placeholder");
}

// Sends `text` to the PC; the reply's words when it refuses.
async function sendSharedText(text) {
  let reply;
  try {
    reply = await fetch("/api/text", {
      method: "POST",
      headers: { "Content-Type": "application/json; charset=utf-8" },
      body: JSON.stringify({ text }),
    });
  } catch (_) {
    return t("err_text_unreachable");
  }
  if (reply.ok) return null;
  const body = await readJson(reply);
  return body && typeof body.detail === "string" ? body.detail : t("err_text_failed");
}

async function submitSharedText(text) {
  if (!text.trim()) return false;
  el.textSendBtn.disabled = true;
  const failure = await sendSharedText(text);
  el.textSendBtn.disabled = false;
  const said = failure || t("text_sent");
  el.textStatus.textContent = said;
  announce(said, Boolean(failure));
  if (!failure) showToast(t("text_sent"));
  return !failure;
}

// Text pasted on the page outside a field goes to the PC as a text (files pasted are uploads).
function pastedText(event) {
  const target = event.target;
  if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
  const data = event.clipboardData;
  if (!data || (data.files && data.files.length)) return;
  const text = data.getData("text/plain");
  if (!text || !text.trim()) return;
  event.preventDefault();
  submitSharedText(text);
}

export function setupShared() {
  el.textForm.addEventListener("submit", async (event) => {
    event.preventDefault();
    if (await submitSharedText(el.textInput.value)) el.textInput.value = "";
  });
  document.addEventListener("paste", pastedText);
}
