// The page's both-ways card against the Windows desktop program (tests/windows/desktop.sh runs this
// while vyrel.exe's window offers a file): headless Chromium opens the page by the PC's .local name
// as a phone on the LAN does, downloads the offered file with "İndir" byte for byte, and sends a text
// from its box. The window's side of the text is read off the screen by desktop.sh.
//   node windows_card.mjs PORT OFFERED_FILE TEXT
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { LAN_HOST, launchBrowser, sha256File } from "./support.mjs";

const [port, offered, text] = process.argv.slice(2);
const work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-windows-card-"));
const browser = await launchBrowser({ hostRules: `MAP ${LAN_HOST} 127.0.0.1` });
try {
  const context = await browser.newContext({ acceptDownloads: true, locale: "tr-TR" });
  const page = await context.newPage();
  await page.goto(`http://${LAN_HOST}:${port}`);
  await page.locator("#live-pill.pill-live").waitFor({ timeout: 20000 });

  const row = page.locator(".offer", { hasText: path.basename(offered) });
  await row.waitFor({ timeout: 10000 });
  const [download] = await Promise.all([page.waitForEvent("download"), row.getByRole("link", { name: /İndir/ }).click()]);
  assert.equal(download.suggestedFilename(), path.basename(offered));
  const saved = path.join(work, "downloaded");
  await download.saveAs(saved);
  assert.equal(await sha256File(saved), await sha256File(offered), "the download is not the offered file");

  await page.locator("#text-input").fill(text);
  await page.getByRole("button", { name: "Gönder", exact: true }).click();
  await page.locator("#text-status", { hasText: "Metin bilgisayara gönderildi" }).waitFor({ timeout: 10000 });
  console.log(`downloaded ${path.basename(offered)} byte for byte and sent "${text}"`);
} finally {
  await browser.close();
  fs.rmSync(work, { recursive: true, force: true });
}
