// The "Sending" card: one row per transfer with its bar, status and button, and the overall line
// with its bar and the progress spoken in steps of ten.
import { el } from "./dom.js";
import { formatEta, formatSize, formatSpeed } from "./format.js";
import { pct, t } from "./language.js";
import { announce } from "./notices.js";
import { removeTransfers, transfers } from "./transfers.js";

let act = () => {};
let lastAnnouncedDecile = -1;
const pendingRender = new Set();
let renderFrame = 0;

// `action(item)` runs when a row's button (cancel or retry) is pressed.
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
    '<div class="t-bottom"><span class="t-status"></span><button class="btn btn-small t-action" type="button"></button></div>';
  li.querySelector(".t-action").addEventListener("click", () => act(item));
  return li;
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
  nameNode.textContent = item.name;
  nameNode.title = item.name;
  li.querySelector(".t-pct").textContent = item.state === "queued" ? "" : pct(percent);
  const bar = li.querySelector(".bar");
  bar.setAttribute("aria-valuenow", String(percent));
  bar.setAttribute("aria-valuetext", pct(percent));
  bar.setAttribute("aria-label", item.name);
  bar.firstElementChild.style.width = `${item.state === "failed" ? percentOf({ ...item, state: "x" }) : percent}%`;
  li.querySelector(".t-status").textContent = statusText(item);
  const action = li.querySelector(".t-action");
  action.hidden = item.state === "done";
  const retrying = item.state === "failed";
  action.textContent = retrying ? t("retry") : t("cancel");
  action.setAttribute("aria-label", t(retrying ? "retry_label" : "cancel_label", { name: item.name }));
}

export function renderTransfers() {
  for (const item of transfers) renderTransfer(item);
}

// The sums over the transfers that have not failed.
function overallFigures() {
  const live = transfers.filter((item) => item.state !== "failed");
  const done = transfers.filter((item) => item.state === "done").length;
  const failed = transfers.length - live.length;
  const total = live.reduce((sum, item) => sum + item.size, 0);
  const sent = live.reduce((sum, item) => sum + (item.state === "done" ? item.size : Math.min(item.loaded, item.size)), 0);
  const busy = live.some((item) => item.state !== "done");
  let percent;
  if (!live.length) percent = 0;
  else if (!busy) percent = 100;
  else percent = Math.min(99, total ? Math.floor((sent / total) * 100) : 0);
  const speed = transfers.filter((item) => item.state === "sending").reduce((sum, item) => sum + item.speed, 0);
  return { live: live.length, done, failed, total, sent, busy, percent, speed };
}

function overallText({ live, done, failed, total, sent, busy, speed }) {
  if (busy) {
    let text = t("overall_progress", { done, total: live, sent: formatSize(sent), size: formatSize(total) });
    if (speed > 0) {
      text += t("overall_speed", { speed: formatSpeed(speed) });
      const eta = formatEta((total - sent) / speed);
      if (eta) text += t("overall_eta", { eta });
    }
    return text;
  }
  if (failed) return t("overall_failed", { ok: done, failed });
  return t("overall_done", { n: done });
}

export function renderOverall() {
  if (!transfers.length) {
    el.transfers.hidden = true;
    return;
  }
  const figures = overallFigures();
  const { busy, failed, percent } = figures;
  const text = overallText(figures);
  el.transfersTitle.textContent = busy ? t("transfers_title") : t("transfers_done_title");
  el.overallText.textContent = text;
  el.overallPct.textContent = figures.live ? pct(percent) : "";
  el.overallBar.setAttribute("aria-valuenow", String(percent));
  el.overallBar.setAttribute("aria-valuetext", `${pct(percent)} — ${text}`);
  el.overallBar.firstElementChild.style.width = `${percent}%`;
  el.retryAllBtn.hidden = failed < 2;
  el.clearBtn.hidden = !transfers.some((item) => item.state === "done");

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

export function clearDone() {
  for (const item of removeTransfers((each) => each.state === "done")) item.node.remove();
  renderOverall();
  if (!transfers.length) el.pickBtn.focus();
}
