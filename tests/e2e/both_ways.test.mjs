// Both ways in headless Chromium: the PC's offers listed live and downloaded byte for byte, the PC's
// texts shown as text with a copy that reaches the clipboard (by the fall-back on plain http), and a
// text typed or pasted on the page reaching the PC and another page. The PC's side is the window's
// stand-in (sharing_host.mjs).
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { startSharingHost } from "./sharing_host.mjs";
import { LAN_HOST, LIVE_WITHIN_MS, launchBrowser, sha256File, writeRandomFile } from "./support.mjs";

let work;
let host;
let base;
let browser;

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-both-"));
  host = await startSharingHost(work);
  // Opened by the PC's .local name, as a phone on the LAN does: plain http, no clipboard API.
  base = `http://${LAN_HOST}:${host.port}`;
  browser = await launchBrowser({ hostRules: `MAP ${LAN_HOST} 127.0.0.1` });
});

after(async () => {
  await browser?.close();
  await host?.stop();
  fs.rmSync(work, { recursive: true, force: true });
});

async function openPage() {
  const context = await browser.newContext({ acceptDownloads: true });
  const page = await context.newPage();
  await page.goto(base);
  await page.locator("#live-pill.pill-live").waitFor({ timeout: 15000 });
  return page;
}

test("an offered file is listed live, downloads byte for byte and goes when the PC removes it", async () => {
  const name = "Sunum ğüş 1.pdf";
  const source = path.join(work, name);
  writeRandomFile(source, 3 * 1048576 + 5);
  const page = await openPage();
  await page.locator("#offers-block").waitFor();
  assert.equal(await page.locator("#offers-empty").isVisible(), true);

  const { offered } = await host.ask(`offer ${source}`);
  const row = page.locator(`.offer[data-id="${offered.id}"]`);
  await row.waitFor({ timeout: LIVE_WITHIN_MS });
  assert.equal(await row.locator(".r-name").textContent(), name);
  assert.equal(await row.locator(".r-meta").textContent(), "3.0 MB");
  const [download] = await Promise.all([page.waitForEvent("download"), row.getByRole("link", { name: /İndir/ }).click()]);
  assert.equal(download.suggestedFilename(), name);
  const saved = path.join(work, "downloaded.pdf");
  await download.saveAs(saved);
  assert.equal(await sha256File(saved), await sha256File(source));

  assert.deepEqual(await host.ask(`remove ${offered.id}`), { removed: true });
  await row.waitFor({ state: "detached", timeout: LIVE_WITHIN_MS });
  await page.context().close();
});

test("the PC's text shows as text, copies to the clipboard and only a web link opens", async () => {
  const page = await openPage();
  const markup = '<img src=x onerror="window.ran=1">kalın değil';
  await host.ask(`say ${markup}`);
  const { said } = await host.ask("say https://example.com/yol?a=1");
  const link = page.locator(`.pc-text[data-id="${said.id}"]`);
  await link.waitFor({ timeout: LIVE_WITHIN_MS });
  assert.equal(await link.getByRole("link", { name: "Aç" }).getAttribute("href"), "https://example.com/yol?a=1");
  const plain = page.locator(".pc-text").nth(1);
  assert.equal(await plain.locator("textarea").inputValue(), markup);
  assert.equal(await plain.getByRole("link").count(), 0, "no open button for a text that is no link");
  assert.equal(await page.evaluate(() => window.ran), undefined, "the text ran as markup");
  assert.equal(await page.locator(".pc-text img").count(), 0);

  // No clipboard API on plain http: the copy selects the field and copies it; the clipboard is read
  // back on a page of a secure origin with the permission to read it.
  assert.equal(await page.evaluate(() => Boolean(navigator.clipboard)), false);
  await link.getByRole("button", { name: "Kopyala" }).click();
  await page.getByRole("button", { name: "Kopyalandı ✓" }).waitFor();
  const reader = await browser.newContext();
  await reader.grantPermissions(["clipboard-read"], { origin: base.replace(LAN_HOST, "127.0.0.1") });
  const readerPage = await reader.newPage();
  await readerPage.goto(base.replace(LAN_HOST, "127.0.0.1"));
  await readerPage.bringToFront();
  assert.equal(await readerPage.evaluate(() => navigator.clipboard.readText()), "https://example.com/yol?a=1");
  await reader.close();
  await page.context().close();
});

test("a text typed or pasted on the page reaches the PC and the other pages", async () => {
  const page = await openPage();
  const other = await openPage();
  await page.locator("#text-input").fill("telefondan merhaba 👋");
  await page.getByRole("button", { name: "Gönder", exact: true }).click();
  await page.locator("#text-status", { hasText: "Metin bilgisayara gönderildi" }).waitFor();
  assert.equal(await page.locator("#text-input").inputValue(), "");

  // Text pasted on the page itself, outside any field.
  await page.evaluate(() => {
    const data = new DataTransfer();
    data.setData("text/plain", "https://example.org/yapıştırılan");
    document.body.dispatchEvent(new ClipboardEvent("paste", { clipboardData: data, bubbles: true, cancelable: true }));
  });
  await page.locator("#text-status", { hasText: "Metin bilgisayara gönderildi" }).waitFor();
  const { received } = await host.ask("texts");
  assert.deepEqual(received.map((m) => m.text), ["https://example.org/yapıştırılan", "telefondan merhaba 👋"]);
  for (const p of [page, other]) {
    await p.waitForFunction(() => document.querySelectorAll(".pc-text").length >= 2);
    const shown = await p.locator(".pc-text textarea").evaluateAll((areas) => areas.map((a) => a.value));
    assert.deepEqual(shown.slice(0, 2), ["https://example.org/yapıştırılan", "telefondan merhaba 👋"]);
  }
  await page.context().close();
  await other.context().close();
});
