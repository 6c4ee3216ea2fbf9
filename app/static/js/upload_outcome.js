// How a transfer ends: saved (the PC's record of the file), failed (with the reason shown) or
// cancelled by the user (neither: it counts as no failure). Either way the queue moves on. A cancel
// that comes after the PC saved the file ends as saved: the PC's answer decides.
import { abortChunks } from "./chunk_slots.js";
import { formatSize } from "./format.js";
import { t } from "./language.js";
import { announce } from "./notices.js";
import { addReceived, renderReceived } from "./received.js";
import { forgetSession, rememberSaved } from "./session_store.js";
import { renderOverall, renderTransfer } from "./transfer_view.js";
import { isSettled, moveTo, setLoaded, transfers } from "./transfers.js";

let startNext = () => {};

// `next()` runs whenever a transfer ends, to start the ones waiting for their turn.
export function onTransferEnded(next) {
  startNext = next;
}

// The reason for a refused request, from its status and its JSON reply.
export function replyReason(status, body) {
  if (status === 507) return t("err_space");
  const reason = body && (body.reason || body.detail);
  return reason ? t("err_save", { reason }) : t("err_http", { status });
}

export function finishWithRecord(item, record) {
  abortChunks(item);
  if (item.session) forgetSession(item.session.id);
  // A connection that breaks mid-body still ends in a saved (short) file on the PC: compare the sizes.
  if (typeof record.size === "number" && record.size !== item.size) {
    addReceived(record, { own: true, fresh: true });
    renderReceived();
    fail(item, t("err_incomplete", { got: formatSize(record.size), want: formatSize(item.size) }));
    return;
  }
  const elapsed = (performance.now() - (item.started || performance.now())) / 1000;
  const sent = Math.max(0, item.size - (item.startLoaded || 0));
  item.speed = elapsed > 0 ? sent / elapsed : 0;
  moveTo(item, "done");
  setLoaded(item, item.size);
  item.record = record;
  item.xhr = null;
  item.session = null;
  rememberSaved(item, record.name);
  addReceived(record, { own: true, fresh: true });
  renderReceived();
  renderTransfer(item);
  announce(t("ann_done", { name: record.name || item.name }));
  ended();
}

export function fail(item, reason) {
  abortChunks(item);
  item.attempt += 1;
  moveTo(item, "failed");
  item.reason = reason;
  item.xhr = null;
  item.pending = [];
  renderTransfer(item);
  announce(t("ann_failed", { name: item.name, reason }), true);
  ended();
}

// The user cancelled and the PC's answer is awaited: nothing more goes up, nothing is shown as over yet.
export function cancelling(item) {
  abortChunks(item);
  item.attempt += 1;
  moveTo(item, "cancelling");
  item.speed = 0;
  item.pending = [];
  renderTransfer(item);
  renderOverall();
}

// The user's cancel: the row says so calmly and offers to send the file again.
export function cancelled(item) {
  abortChunks(item);
  item.attempt += 1;
  moveTo(item, "cancelled");
  item.reason = "";
  item.speed = 0;
  item.xhr = null;
  item.pending = [];
  renderTransfer(item);
  announce(t("ann_cancelled", { name: item.name }));
  ended();
}

function ended() {
  startNext();
  renderOverall();
  const pending = transfers.some((item) => !isSettled(item));
  const allDone = transfers.every((item) => item.state === "done" || item.state === "cancelled");
  if (!pending && transfers.some((item) => item.state === "done") && allDone) {
    announce(t("ann_all_done"));
  }
}
