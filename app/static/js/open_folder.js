// The button that opens the save folder on the PC's screen.
import { el } from "./dom.js";
import { servedThroughTunnel } from "./info.js";
import { t } from "./language.js";
import { announce, showToast } from "./notices.js";
import { getJson } from "./requests.js";

// After each /api/info refresh: the button is for the PC's own network only.
export function showFolderControl(info) {
  el.folderRow.hidden = servedThroughTunnel(info);
}

export async function openFolder() {
  el.folderBtn.disabled = true;
  try {
    await getJson("/api/open-folder", { method: "POST" });
    showToast(t("folder_opened"));
    announce(t("folder_opened"));
  } catch (_) {
    showToast(t("folder_failed"));
    announce(t("folder_failed"), true);
  }
  el.folderBtn.disabled = false;
}
