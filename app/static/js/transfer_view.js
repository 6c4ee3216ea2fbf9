// The "Sending" card: one row per transfer with its bar, status and buttons, and the overall line
// with its bar and the progress spoken in steps of ten.
import { el } from "./dom.js";
import { fillFileName, formatEta, formatSize, formatSpeed } from "./format.js";
import { pct, t } from "./language.js";
import { announce } from "./notices.js";
import { removeTransfers, transfers } from "./transfers.js";

let act = () => {};
let lastAnnouncedDecile = -1;
const pendingRender = new Set();
let renderFrame = 0;

// `action(item, kind)` runs when a row's button is pressed; kind is "cancel", "retry", "pick" (choose
// the file again) or "dismiss" (let a paused transfer go).
export function onTransferAction(action) {
  act = action;
}

// New work: the overall progress is spoken again from its first step.
export function resetProgressAnnouncements() {
  lastAnnouncedDecile = -1;
}

// Renders `item` (and the overall line) at the next frame, however often its progress moves.
export function scheduleRender(item) {
  pendingRender.add(item);
  if (renderFrame) return;
  renderFrame = requestAnimationFrame(() => {
    renderFrame = 0;
    for (const each of pendingRender) renderTransfer(each);
    pendingRender.clear();
    renderOverall();
  });
}

function percentOf(item) {
  if (item.state === "done") return 100;
  if (!item.size) return item.state === "saving" ? 99 : 0;
  // 100 is kept for the moment the PC confirms the whole file.
  return Math.min(99, Math.floor((item.loaded / item.size) * 100));
}

function createRow(item) {
  const li = document.createElement("li");
  li.className = "transfer";
  li.dataset.id = String(item.id);
  li.innerHTML =
    '<div class="t-top"><span class="t-name"></span><span class="t-pct"></span></div>' +
    '<div class="bar" role="progressbar" aria-valuemin="0" aria-valuemax="100" aria-valuenow="0"><div class="fill"></div></div>' +
    '<div class="t-bottom"><span class="t-status"></span><span class="t-actions">' +
    '<button class="btn btn-small t-action" type="button"></button>' +
    '<button class="btn btn-small t-second" type="button"></button></span></div>';
  for (const button of li.querySelectorAll("button")) {
    button.addEventListener("click", () => act(item, button.dataset.action));
  }
  return li;
}

// The buttons a row offers in each state: [the main one, the second one], as [action, text key].
const ROW_ACTIONS = {
  queued: [["cancel", "cancel"]],
  sending: [["cancel", "cancel"]],
  saving: [["cancel", "cancel"]],
  waiting: [["cancel", "cancel"]],
  detached: [["pick", "pick_again"], ["dismiss", "dismiss"]],
  cancelling: [],
  failed: [["retry", "retry"]],
  cancelled: [["retry", "send_again"]],
  done: [],
};

// A button's accessible name starts with its visible text, then names the file.
function showAction(button, action, name) {
  button.hidden = !action;
  if (!action) return;
  const [kind, textKey] = action;
  button.dataset.action = kind;
  button.textContent = t(textKey);
  button.setAttribute("aria-label", t("row_action_label", { action: t(textKey), name }));
}

function statusText(item) {
  const sent = formatSize(item.loaded);
  const size = formatSize(item.size);
  switch (item.state) {
    case "queued":
      return `${t("st_queued")} · ${size}`;
    case "sending":
      return t("st_sending", { sent, size }) + (item.speed > 0 ? ` · ${formatSpeed(item.speed)}` : "");
    case "saving":
      return t("st_saving");
    case "waiting":
      return t("st_waiting", { sent, size });
    case "detached":
      return t("st_detached", { sent, size });
    case "cancelling":
      return t("st_cancelling");
    case "cancelled":
      return t("st_cancelled");
    case "done":
      // A speed measured over a few kilobytes says nothing.
      return item.speed > 0 && item.size >= 1048576
        ? t("st_done_speed", { size, speed: formatSpeed(item.speed) })
        : t("st_done", { size });
    default:
      return item.reason;
  }
}

export function renderTransfer(item) {
  if (!item.node) {
    item.node = createRow(item);
    el.transferList.append(item.node);
  }
  const li = item.node;
  const percent = percentOf(item);
  li.dataset.state = item.state;
  const nameNode = li.querySelector(".t-name");
  if (nameNode.title !== item.name) fillFileName(nameNode, item.name);
  li.querySelector(".t-pct").textContent = ["queued", "cancelling", "cancelled"].includes(item.state) ? "" : pct(percent);
  const bar = li.querySelector(".bar");
  bar.setAttribute("aria-valuenow", String(percent));
  bar.setAttribute("aria-valuetext", pct(percent));
  bar.setAttribute("aria-label", item.name);
  bar.firstElementChild.style.width = `${item.state === "failed" ? percentOf({ ...item, state: "x" }) : percent}%`;
  li.querySelector(".t-status").textContent = statusText(item);
  const [main, second] = ROW_ACTIONS[item.state] || [];
  showAction(li.querySelector(".t-action"), main, item.name);
  showAction(li.querySelector(".t-second"), second, item.name);
}

export function renderTransfers() {
  for (const item of transfers) renderTransfer(item);
}

const BUSY_STATES = new Set(["queued", "sending", "saving", "waiting", "cancelling"]);

// The sums over the transfers that are on their way or saved; failed, cancelled and paused ones are
// counted apart.
function overallFigures() {
  const count = (state) => transfers.filter((item) => item.state === state).length;
  const live = transfers.filter((item) => item.state === "done" || BUSY_STATES.has(item.state));
  const done = count("done");
  const failed = count("failed");
  const cancelled = count("cancelled");
  const paused = count("detached");
  const total = live.reduce((sum, item) => sum + item.size, 0);
  const sent = live.reduce((sum, item) => sum + (item.state === "done" ? item.size : Math.min(item.loaded, item.size)), 0);
  const busy = live.some((item) => item.state !== "done");
  // Nothing on its way: 100 % only when every file that was not cancelled is saved.
  let percent = 0;
  if (busy) percent = Math.min(99, total ? Math.floor((sent / total) * 100) : 0);
  else if (done && !failed && !paused) percent = 100;
  const speed = transfers.filter((item) => item.state === "sending").reduce((sum, item) => sum + item.speed, 0);
  return { live: live.length, done, failed, cancelled, paused, total, sent, busy, percent, speed };
}

function overallText({ live, done, failed, cancelled, paused, total, sent, busy, speed }) {
  const parts = [];
  if (busy) {
    let text = t("overall_progress", { done, total: live, sent: formatSize(sent), size: formatSize(total) });
    if (speed > 0) {
      text += t("overall_speed", { speed: formatSpeed(speed) });
      const eta = formatEta((total - sent) / speed);
      if (eta) text += t("overall_eta", { eta });
    }
    parts.push(text);
  } else if (failed) {
    parts.push(t("overall_failed", { ok: done, failed }));
  } else if (done) {
    parts.push(t("overall_done", { n: done }));
  }
  if (paused) parts.push(t("overall_paused", { n: paused }));
  if (cancelled && !busy) parts.push(t("overall_cancelled", { n: cancelled }));
  return parts.join(" · ");
}

function overallTitle({ busy, paused }) {
  if (busy) return t("transfers_title");
  return paused ? t("transfers_paused_title") : t("transfers_done_title");
}

// Shows the card and brings it into view if it is off the screen, so the user sees the progress
// right after picking.
export function showTransfers() {
  el.transfers.hidden = false;
  const box = el.transfers.getBoundingClientRect();
  const firstLines = Math.min(box.height, 140);
  if (box.top >= 0 && box.top + firstLines <= window.innerHeight) return;
  const still = window.matchMedia("(prefers-reduced-motion: reduce)").matches;
  el.transfers.scrollIntoView({ block: "start", behavior: still ? "auto" : "smooth" });
}

export function renderOverall() {
  if (!transfers.length) {
    el.transfers.hidden = true;
    return;
  }
  const figures = overallFigures();
  const { busy, failed, percent } = figures;
  const text = overallText(figures);
  el.transfersTitle.textContent = overallTitle(figures);
  el.overallText.textContent = text;
  el.overallPct.textContent = busy || percent === 100 ? pct(percent) : "";
  el.overallBar.setAttribute("aria-valuenow", String(percent));
  el.overallBar.setAttribute("aria-valuetext", `${pct(percent)} — ${text}`);
  el.overallBar.firstElementChild.style.width = `${percent}%`;
  el.retryAllBtn.hidden = failed < 2;
  el.clearBtn.hidden = !transfers.some((item) => item.state === "done" || item.state === "cancelled");

  // Screen readers hear the overall progress in steps of ten, not at every tick.
  if (busy) {
    const decile = Math.floor(percent / 10);
    if (decile > lastAnnouncedDecile && decile > 0) {
      lastAnnouncedDecile = decile;
      announce(t("ann_progress", { pct: pct(decile * 10) }));
    }
  }
}

export function removeTransfer(item) {
  removeTransfers((each) => each === item);
  if (item.node) item.node.remove();
  renderOverall();
}

// Takes the saved and the cancelled rows off the card.
export function clearDone() {
  for (const item of removeTransfers((each) => each.state === "done" || each.state === "cancelled")) item.node.remove();
  renderOverall();
  if (!transfers.length) el.pickBtn.focus();
}
