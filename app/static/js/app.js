// Vyrel's browser page: picks files, streams each one to the PC in checked chunks, shows what the PC
// has received (live over /ws) and offers the shortcut and the tunnel. This module starts the page and
// ties its parts together; each part is a module of its own beside it. ES modules, no dependencies, no
// build step, no request outside this origin.
import { renderShared, setupShared } from "./both_ways.js";
import { noteOnline, onConnectionChanged } from "./connection.js";
import { copyFrom } from "./copy_field.js";
import { $, el } from "./dom.js";
import { setupDrop } from "./drop.js";
import { onInfoRefreshed, refreshInfo, renderInfo } from "./info.js";
import { applyLanguage, language, loadLanguage, setLanguage, t } from "./language.js";
import { connectLive, onLiveOpened, reconnectIfClosed, renderLive } from "./live.js";
import { openFolder, showFolderControl } from "./open_folder.js";
import { addFiles, cancelAll, retryFailed, sendSkipped, startQueue } from "./queue.js";
import { filesListed, refreshFiles, renderReceived } from "./received.js";
import { resumeAllWaiting } from "./resumable_upload.js";
import { downloadShortcut } from "./shortcut.js";
import { clearDone, renderOverall, renderTransfers } from "./transfer_view.js";
import { uploading } from "./transfers.js";
import { renderTunnel, showTunnelFromInfo, toggleTunnel } from "./tunnel.js";
import { updateWakeLock } from "./wake_lock.js";

const FILES_WITHOUT_CHANNEL_MS = 3000;

// Every text on the page in the current language.
function showLanguage() {
  applyLanguage();
  renderLive();
  renderInfo();
  renderTunnel();
  renderTransfers();
  renderOverall();
  renderReceived();
  renderShared();
}

function wireControls() {
  el.pickBtn.addEventListener("click", () => el.fileInput.click());
  el.fileInput.addEventListener("change", () => {
    addFiles(el.fileInput.files);
    // Picking the same files again must fire "change" again.
    el.fileInput.value = "";
  });
  el.langBtn.addEventListener("click", () => {
    setLanguage(language() === "tr" ? "en" : "tr");
    showLanguage();
  });
  el.retryAllBtn.addEventListener("click", retryFailed);
  el.cancelAllBtn.addEventListener("click", cancelAll);
  el.sendAnywayBtn.addEventListener("click", sendSkipped);
  el.clearBtn.addEventListener("click", clearDone);
  el.folderBtn.addEventListener("click", openFolder);
  el.tunnelSwitch.addEventListener("click", toggleTunnel);
  el.shortcutBtn.addEventListener("click", downloadShortcut);
  for (const button of document.querySelectorAll("[data-copy]")) {
    button.addEventListener("click", () => copyFrom($(button.dataset.copy), button));
  }
  setupDrop();
  setupShared();
}

function watchPage() {
  window.addEventListener("beforeunload", (event) => {
    if (!uploading()) return;
    event.preventDefault();
    event.returnValue = t("leave_warning");
  });
  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState !== "visible") return;
    // A phone that was locked: carry on with the uploads at once rather than at the next retry.
    resumeAllWaiting();
    updateWakeLock();
    reconnectIfClosed();
    refreshInfo();
  });
  window.addEventListener("online", () => {
    noteOnline(true);
    resumeAllWaiting();
    reconnectIfClosed();
  });
  window.addEventListener("offline", () => noteOnline(false));
  onConnectionChanged(() => {
    renderLive();
    renderOverall();
  });
}

// iPhone, iPod, and the iPad (which names itself a Mac, but one with a touch screen): the HEIC hint and
// the Shortcuts card are for them only.
function isIos() {
  return /iPhone|iPad|iPod/.test(navigator.userAgent) || (/Macintosh/.test(navigator.userAgent) && navigator.maxTouchPoints > 1);
}

function start() {
  loadLanguage();
  // Phones and tablets cannot drop files onto a page; the drop hint is for desktop browsers.
  const touchOnly = navigator.maxTouchPoints > 0 && window.matchMedia("(max-width: 820px)").matches;
  document.documentElement.classList.toggle("touch", touchOnly);
  document.documentElement.classList.toggle("ios", isIos());
  wireControls();
  watchPage();
  onInfoRefreshed(showTunnelFromInfo);
  onInfoRefreshed(showFolderControl);
  // Uploads waiting for the connection go on as soon as the live channel finds the PC again.
  onLiveOpened(resumeAllWaiting);
  showLanguage();
  startQueue();
  refreshInfo();
  // The list of received files comes once the live channel is open, so that nothing saved in between
  // is missed; without a channel it is asked for once all the same.
  connectLive();
  window.setTimeout(() => {
    if (!filesListed()) refreshFiles();
  }, FILES_WITHOUT_CHANNEL_MS);
}

start();
