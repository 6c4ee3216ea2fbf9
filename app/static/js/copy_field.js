// The "Copy" buttons beside the tunnel's and the upload's address.
import { t } from "./language.js";
import { announce } from "./notices.js";

export async function copyFrom(input, button) {
  const text = input.value;
  let copied = false;
  try {
    if (navigator.clipboard && window.isSecureContext) {
      await navigator.clipboard.writeText(text);
      copied = true;
    }
  } catch (_) {
    copied = false;
  }
  if (!copied) {
    // Plain http on the LAN has no clipboard API; a selected field and the old copy command still work.
    input.focus();
    input.select();
    input.setSelectionRange(0, text.length);
    try {
      copied = document.execCommand("copy");
    } catch (_) {
      copied = false;
    }
  }
  const label = copied ? t("copied") : t("copy_manual");
  button.textContent = label;
  announce(label);
  window.setTimeout(() => {
    button.textContent = t("copy");
  }, 2000);
}
