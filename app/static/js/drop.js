// Files dropped anywhere on the page (with an overlay while they hover) or pasted go into the queue.
// Folders cannot be sent; dropping one says so.
import { el } from "./dom.js";
import { t } from "./language.js";
import { announce, showToast } from "./notices.js";
import { addFiles } from "./queue.js";

let dragDepth = 0;

function hasFiles(event) {
  const types = event.dataTransfer && event.dataTransfer.types;
  return Boolean(types) && Array.from(types).includes("Files");
}

// The dropped files, and how many folders were among them.
function droppedFiles(dataTransfer) {
  const files = [];
  let folders = 0;
  const items = dataTransfer.items ? Array.from(dataTransfer.items) : [];
  if (items.length) {
    for (const entry of items) {
      if (entry.kind !== "file") continue;
      const probe = typeof entry.webkitGetAsEntry === "function" ? entry.webkitGetAsEntry() : null;
      if (probe && probe.isDirectory) {
        folders += 1;
        continue;
      }
      const file = entry.getAsFile();
      if (file) files.push(file);
    }
  } else {
    files.push(...Array.from(dataTransfer.files || []));
  }
  return { files, folders };
}

function dropped(event) {
  if (!hasFiles(event)) return;
  event.preventDefault();
  dragDepth = 0;
  el.dropOverlay.hidden = true;
  const { files, folders } = droppedFiles(event.dataTransfer);
  if (folders) {
    showToast(t("err_folder_drop"));
    announce(t("err_folder_drop"), true);
  }
  addFiles(files);
}

function pasted(event) {
  const target = event.target;
  if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA")) return;
  const files = event.clipboardData ? Array.from(event.clipboardData.files || []) : [];
  if (files.length) {
    event.preventDefault();
    addFiles(files);
  }
}

export function setupDrop() {
  document.addEventListener("dragenter", (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    dragDepth += 1;
    el.dropOverlay.hidden = false;
  });
  document.addEventListener("dragover", (event) => {
    if (!hasFiles(event)) return;
    event.preventDefault();
    event.dataTransfer.dropEffect = "copy";
  });
  document.addEventListener("dragleave", (event) => {
    if (!hasFiles(event)) return;
    dragDepth = Math.max(0, dragDepth - 1);
    if (!dragDepth) el.dropOverlay.hidden = true;
  });
  document.addEventListener("drop", dropped);
  document.addEventListener("paste", pasted);
}
