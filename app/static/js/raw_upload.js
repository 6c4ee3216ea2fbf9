// A whole file as one raw POST to /api/upload, for a PC without the resumable route.
import { noteRequestAnswered, noteRequestFailed } from "./connection.js";
import { t } from "./language.js";
import { noteProgress, startProgress } from "./progress.js";
import { parseJson } from "./requests.js";
import { renderTransfer, scheduleRender } from "./transfer_view.js";
import { moveTo, resetLoaded, setLoaded } from "./transfers.js";
import { cancelled, cancelling, fail, finishWithRecord } from "./upload_outcome.js";

// How long a cancelled upload whose body is all sent waits for the PC's reply before it is cut off.
const CANCEL_REPLY_WAIT_MS = 60000;

export function sendRaw(item) {
  const xhr = new XMLHttpRequest();
  item.xhr = xhr;
  moveTo(item, "sending");
  resetLoaded(item, 0);
  startProgress(item);
  xhr.open("POST", `/api/upload?filename=${encodeURIComponent(item.file.name || "")}`);
  // The body is the file itself; its type lets the PC add a missing extension.
  // A type that reads like a form would make the PC parse the body, so such a file goes as plain bytes.
  const type = item.file.type;
  if (type && !/multipart\//i.test(type)) xhr.setRequestHeader("Content-Type", type);
  else if (type) xhr.setRequestHeader("Content-Type", "application/octet-stream");

  xhr.upload.addEventListener("progress", (event) => {
    if (item.xhr !== xhr) return;
    setLoaded(item, event.loaded);
    noteProgress(item);
    scheduleRender(item);
  });
  xhr.upload.addEventListener("load", () => {
    if (item.xhr !== xhr) return;
    setLoaded(item, item.size);
    moveTo(item, "saving");
    scheduleRender(item);
  });
  xhr.addEventListener("load", () => {
    if (item.xhr !== xhr) return;
    window.clearTimeout(item.cancelTimer);
    noteRequestAnswered();
    answered(item, xhr);
  });
  xhr.addEventListener("error", () => {
    if (item.xhr !== xhr) return;
    window.clearTimeout(item.cancelTimer);
    if (item.state === "cancelling") cancelled(item);
    else {
      noteRequestFailed();
      fail(item, t("err_network"));
    }
  });
  xhr.addEventListener("abort", () => {
    if (item.xhr !== xhr) return;
    // Only the user's cancel aborts this request.
    window.clearTimeout(item.cancelTimer);
    cancelled(item);
  });
  xhr.send(item.file);
  renderTransfer(item);
}

// The user's cancel. While the body is on its way it is cut off; once it is all sent the PC may be
// saving the file already, so its reply decides: saved with its record, or (anything else) cancelled.
export function cancelRaw(item) {
  const xhr = item.xhr;
  if (item.state !== "saving") {
    xhr.abort();
    return;
  }
  cancelling(item);
  item.cancelTimer = window.setTimeout(() => xhr.abort(), CANCEL_REPLY_WAIT_MS);
}

function answered(item, xhr) {
  const reply = parseJson(xhr.responseText);
  if (item.state === "cancelling" && xhr.status !== 200) {
    cancelled(item);
    return;
  }
  if (xhr.status !== 200) {
    const reason = reply && (reply.reason || reply.detail);
    fail(item, reason ? t("err_save", { reason }) : t("err_http", { status: xhr.status }));
    return;
  }
  const record = reply && Array.isArray(reply.files) ? reply.files[0] : null;
  if (!record) {
    fail(item, t("err_reply"));
    return;
  }
  finishWithRecord(item, record);
}
