// The share-sheet shortcut's download link.
import { el } from "./dom.js";
import { t } from "./language.js";

// The link stays a real download link; the check only turns a missing file into a calm message.
export async function downloadShortcut(event) {
  if (!window.fetch || !window.URL || !URL.createObjectURL) return;
  event.preventDefault();
  el.shortcutMsg.textContent = "";
  try {
    const reply = await fetch("/shortcut/download", { cache: "no-store" });
    if (!reply.ok) throw new Error(`HTTP ${reply.status}`);
    const blob = await reply.blob();
    const url = URL.createObjectURL(blob);
    const link = document.createElement("a");
    link.href = url;
    link.download = "Vyrel_Gonder.shortcut";
    document.body.append(link);
    link.click();
    link.remove();
    window.setTimeout(() => URL.revokeObjectURL(url), 10000);
  } catch (_) {
    el.shortcutMsg.textContent = t("shortcut_missing");
  }
}
