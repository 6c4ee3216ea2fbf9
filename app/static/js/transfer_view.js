// The "Sending" card: one row per transfer with its bar, status and buttons, and the overall line
// with its bar and the progress spoken in steps of ten.
import { connectionLost } from "./connection.js";
import { el } from "./dom.js";
import { fillFileName, formatEta, formatSize, formatSpeed, isolated } from "./format.js";
import { pct, t } from "./language.js";
import { announce } from "./notices.js";
import { overallSpeed } from "./progress.js";
import { isBusy, removeTransfers, ROW_ACTIONS, rowOrder, transfers } from "./transfers.js";

// A button given a new action takes presses only after this long, so that a second tap meant for the
// old one (a double tap on "cancel") does nothing.
const ARM_MS = 700;
// Lists longer than this fold their saved rows into one line.
const FOLD_FROM = 12;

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
  return Math.min(99, Math.floor((item.shown / item.size) * 100));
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
    button.addEventListener("click", () => {
      if (button.getAttribute("aria-disabled") !== "true") act(item, button.dataset.action);
    });
  }
  return li;
}

// A button's accessible name starts with its visible text, then names the file. A button whose action
// changes is armed only after ARM_MS; the keyboard's focus moves to it from a button that went.
function showAction(button, action, name) {
  const hadFocus = document.activeElement === button;
  button.hidden = !action;
  if (!action) {
    delete button.dataset.action;
    return false;
  }
  const [kind, textKey] = action;
  if (button.dataset.action !== kind) {
    if (button.dataset.action) arm(button);
    button.dataset.action = kind;
  }
  button.textContent = t(textKey);
  button.setAttribute("aria-label", t("row_action_label", { action: t(textKey), name }));
  return hadFocus;
}

function arm(button) {
  button.setAttribute("aria-disabled", "true");
  window.clearTimeout(Number(button.dataset.armTimer) || 0);
  button.dataset.armTimer = String(window.setTimeout(() => button.removeAttribute("aria-disabled"), ARM_MS));
}

// "· speed · ~time left" while the speed is known.
function speedText(speed, left) {
  if (!(speed > 0)) return "";
  const eta = formatEta(left / speed);
  return t("overall_speed", { speed: formatSpeed(speed) }) + (eta ? t("overall_eta", { eta }) : "");
}

function rowStatusText(item) {
  const sent = formatSize(item.shown);
  const size = formatSize(item.size);
  switch (item.state) {
    case "queued":
      return `${t("st_queued")} · ${size}`;
    case "sending":
      return t("st_sending", { sent, size }) + speedText(item.speed, item.size - item.shown);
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
      // The PC chose another name (one was taken): the row says which.
      if (item.record && item.record.name && item.record.name !== item.name) {
        return t("st_done_as", { saved: isolated(item.record.name), size });
      }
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
  li.querySelector(".t-status").textContent = rowStatusText(item);
  const [main, second] = ROW_ACTIONS[item.state] || [];
  const mainButton = li.querySelector(".t-action");
  const secondButton = li.querySelector(".t-second");
  const lostFocus = showAction(mainButton, main, item.name) && mainButton.hidden;
  showAction(secondButton, second, item.name);
  if (lostFocus && !secondButton.hidden) secondButton.focus();
}

export function renderTransfers() {
  for (const item of transfers) renderTransfer(item);
  arrangeRows();
}

// In a long list the saved rows fold into one line, and the queued ones after the first few into
// another; each line's button shows its rows again.
const FOLDS = { queued: { first: 3, text: "queued_summary" }, done: { first: 0, text: "saved_summary" } };
const unfolded = { queued: false, done: false };

// Puts the rows in their order and folds what a long list folds.
function arrangeRows() {
  const ordered = rowOrder(transfers.filter((item) => item.node));
  const long = transfers.length > FOLD_FROM;
  const nodes = [];
  for (const [state, fold] of Object.entries(FOLDS)) {
    const group = ordered.filter((item) => item.state === state);
    const folding = long && group.length - fold.first > 1;
    group.forEach((item, i) => (item.node.hidden = folding && !unfolded[state] && i >= fold.first));
    fold.node = folding ? fold.node || createSummary(state) : (fold.node?.remove(), null);
    if (!fold.node) continue;
    fold.node.querySelector(".t-summary-text").textContent = t(fold.text, { n: group.length - fold.first });
    const toggle = fold.node.querySelector("button");
    toggle.textContent = t(unfolded[state] ? "hide_rows" : "show_rows");
    toggle.setAttribute("aria-expanded", String(unfolded[state]));
    fold.last = group[group.length - 1];
  }
  for (const item of ordered) {
    nodes.push(item.node);
    for (const fold of Object.values(FOLDS)) if (fold.node && fold.last === item) nodes.push(fold.node);
  }
  const list = el.transferList;
  const focused = list.contains(document.activeElement) ? document.activeElement : null;
  nodes.forEach((node, i) => {
    if (list.children[i] !== node) list.insertBefore(node, list.children[i] || null);
  });
  // A row that moved takes the keyboard's focus with it.
  if (focused && document.activeElement !== focused && focused.isConnected) focused.focus();
}

function createSummary(state) {
  const li = document.createElement("li");
  li.className = `t-summary t-summary-${state}`;
  li.innerHTML = '<span class="t-summary-text"></span><button class="btn btn-small" type="button" aria-controls="transfer-list"></button>';
  li.querySelector("button").addEventListener("click", () => {
    unfolded[state] = !unfolded[state];
    arrangeRows();
  });
  return li;
}

// The sums over the transfers that are on their way or saved; failed, cancelled and paused ones are
// counted apart.
function overallFigures() {
  const count = (state) => transfers.filter((item) => item.state === state).length;
  const live = transfers.filter((item) => item.state === "done" || isBusy(item));
  const done = count("done");
  const failed = count("failed");
  const cancelled = count("cancelled");
  const paused = count("detached");
  const total = live.reduce((sum, item) => sum + item.size, 0);
  const sent = live.reduce((sum, item) => sum + (item.state === "done" ? item.size : item.shown), 0);
  const busy = live.some((item) => item.state !== "done");
  // Nothing on its way: 100 % only when every file that was not cancelled is saved; a paused queue
  // shows how far its files got.
  const pausedItems = transfers.filter((item) => item.state === "detached");
  let percent = 0;
  if (busy) percent = Math.min(99, total ? Math.floor((sent / total) * 100) : 0);
  else if (done && !failed && !paused) percent = 100;
  else if (paused) {
    const pausedTotal = total + pausedItems.reduce((sum, item) => sum + item.size, 0);
    const pausedSent = sent + pausedItems.reduce((sum, item) => sum + item.shown, 0);
    percent = Math.min(99, pausedTotal ? Math.floor((pausedSent / pausedTotal) * 100) : 0);
  }
  const speed = busy ? overallSpeed() : 0;
  return { live: live.length, done, failed, cancelled, paused, total, sent, busy, percent, speed, lost: busy && connectionLost() };
}

function overallText({ live, done, failed, cancelled, paused, total, sent, busy, speed, lost }) {
  const parts = [];
  if (lost) parts.push(t("link_lost"));
  if (busy) {
    const text = t("overall_progress", { n: live, done, total: live, sent: formatSize(sent), size: formatSize(total) });
    parts.push(lost ? text : text + speedText(speed, total - sent));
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
    // Only a note on files held back, or nothing at all.
    el.transfers.hidden = el.skippedNote.hidden;
    el.cancelAllBtn.hidden = true;
    el.clearBtn.hidden = true;
    el.retryAllBtn.hidden = true;
    el.overallText.textContent = "";
    el.overallPct.textContent = "";
    return;
  }
  const figures = overallFigures();
  const { busy, failed, percent } = figures;
  const text = overallText(figures);
  el.transfersTitle.textContent = overallTitle(figures);
  el.overallText.textContent = text;
  el.overallPct.textContent = busy || percent === 100 || figures.paused ? pct(percent) : "";
  el.transfers.classList.toggle("lost", figures.lost);
  el.overallBar.setAttribute("aria-valuenow", String(percent));
  el.overallBar.setAttribute("aria-valuetext", `${pct(percent)} — ${text}`);
  el.overallBar.firstElementChild.style.width = `${percent}%`;
  el.retryAllBtn.hidden = failed < 2;
  el.cancelAllBtn.hidden = transfers.filter((item) => isBusy(item) && item.state !== "cancelling").length < 2;
  arrangeRows();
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
