// The browser page in real headless Chromium against the running program.
// VYREL_URL and VYREL_SAVE_DIR name a running program and its save folder (tests/integration/test_page.py
// sets them); without them the script starts its own copy of build/vyrel.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { promisify } from "node:util";
import { assertSameBytes as assertSavedBytes, launchBrowser, programUnderTest, startRelay, transferRow, waitRowState, watchOrigins, writeRandomFile } from "./support.mjs";

const run = promisify(execFile);
const MiB = 1048576;

let program = null;
let base;
let saveDir;
let browser;
let context;
let page;
let work;
const foreign = [];

// The file `name` in the save folder has exactly the bytes of `source` (by default the one made here).
function assertSameBytes(name, source = path.join(work, name)) {
  return assertSavedBytes(saveDir, name, source);
}

function receivedItem(p, name) {
  return p.locator(`.r-item[data-name="${name}"]`);
}

async function waitDone(p, name, timeout = 120000) {
  await waitRowState(p, name, "done", timeout);
}

async function curlUpload(file, url = base) {
  const { stdout } = await run("curl", ["-sS", "--fail", "-F", `file=@${file}`, `${url}/api/upload`]);
  return JSON.parse(stdout);
}

// Slows the browser's uploads so that progress and the parallel limit can be watched.
async function throttleUploads(p, bytesPerSecond) {
  const cdp = await p.context().newCDPSession(p);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions", {
    offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: bytesPerSecond,
  });
  return async () => {
    await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
    await cdp.detach();
  };
}

// A file of `size` random bytes called `name` in the test's work folder.
function file(name, size) {
  return writeRandomFile(path.join(work, name), size);
}

before(async () => {
  ({ program, base, saveDir } = await programUnderTest());
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-page-"));
  browser = await launchBrowser();
  context = await browser.newContext({ locale: "tr-TR" });
  foreign.push(watchOrigins(context, [base]));
  page = await context.newPage();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test("the page loads from the program in Turkish with the live channel open", async () => {
  await page.goto(base);
  await page.locator("#live-pill.pill-live").waitFor();
  assert.equal(await page.locator("html").getAttribute("lang"), "tr");
  assert.equal(await page.title(), "Vyrel — Kayıpsız Dosya Aktarımı");
  assert.equal(await page.locator("#live-text").textContent(), "● Aktif & Dinleniyor");
  await page.getByRole("button", { name: "EN — Switch to English", exact: true }).waitFor();
  assert.equal(await page.locator("#received-title").textContent(), "Aktarım Geçmişi");

  const info = await fetch(`${base}/api/info`);
  if (info.ok) {
    const data = await info.json();
    await page.locator("#device-name", { hasText: data.device_name }).waitFor();
    assert.equal(await page.locator("#upload-url").inputValue(), data.upload_url);
    assert.equal(await page.locator("#tunnel-switch").getAttribute("aria-checked"), "false");
    assert.equal(await page.locator("#tunnel-status").textContent(), data.tunnel_status);
  } else {
    // Without the status route the page says so calmly and keeps its upload address.
    await page.locator("#info-missing").waitFor();
    assert.equal(await page.locator("#upload-url").inputValue(), `${base}/api/upload`);
  }
});

test("three picked files, one of 200 MiB, each reach 100 % and arrive byte for byte; a curl upload shows up live", async () => {
  const big = file("Tatil videosu ğüşıöç.mov", 200 * MiB);
  const photo = file("IMG_0001.HEIC", 3 * MiB + 17);
  const notes = path.join(work, "notlar.txt");
  fs.writeFileSync(notes, "Alışveriş listesi: süt, ekmek\n");
  const fromCurl = file("curl'den gelen.pdf", 300 * 1024);
  const names = [path.basename(big), path.basename(photo), path.basename(notes)];

  // Record every value each bar shows, to see that progress is reported along the way.
  await page.evaluate(() => {
    window.__seen = {};
    new MutationObserver((records) => {
      for (const record of records) {
        const bar = record.target;
        if (!bar.matches?.('.transfer [role="progressbar"]')) continue;
        const name = bar.getAttribute("aria-label");
        (window.__seen[name] ||= []).push(Number(bar.getAttribute("aria-valuenow")));
      }
    }).observe(document.getElementById("transfer-list"), { subtree: true, attributes: true, attributeFilter: ["aria-valuenow"] });
  });
  const restore = await throttleUploads(page, 100 * MiB);
  await page.setInputFiles("#file-input", [big, photo, notes]);
  for (const name of names) await transferRow(page, name).waitFor();
  assert.equal(await page.locator(".transfer").count(), 3);

  // Meanwhile another device sends a file.
  await page.waitForFunction((name) => (window.__seen[name] || []).some((v) => v > 0), names[0]);
  const sent = await curlUpload(fromCurl);
  assert.equal(sent.files[0].name, "curl'den gelen.pdf");
  await receivedItem(page, "curl'den gelen.pdf").waitFor({ timeout: 10000 });

  for (const name of names) await waitDone(page, name);
  await restore();

  for (const name of names) {
    const row = transferRow(page, name);
    assert.equal(await row.locator('[role="progressbar"]').getAttribute("aria-valuenow"), "100");
    assert.equal(await row.locator(".t-pct").textContent(), "%100");
    assert.match(await row.locator(".t-status").textContent(), /^✓ Kaydedildi/);
  }
  assert.equal(await page.locator("#overall-pct").textContent(), "%100");
  assert.equal(await page.locator("#overall-bar").getAttribute("aria-valuenow"), "100");
  const seen = await page.evaluate((name) => window.__seen[name], names[0]);
  assert.ok(seen.some((v) => v > 0 && v < 100), `the big file's bar only showed ${seen}`);

  for (const name of names) await assertSameBytes(name);
  for (const name of names) {
    const item = receivedItem(page, name);
    await item.waitFor();
    assert.equal(await item.locator(".r-tag").textContent(), "bu cihaz");
  }
  assert.equal(await receivedItem(page, "curl'den gelen.pdf").locator(".r-tag").count(), 0);
  fs.rmSync(big);
  await page.locator("#clear-btn").click();
  assert.equal(await page.locator(".transfer").count(), 0);
});

test("never more than three uploads at once", async () => {
  const files = Array.from({ length: 7 }, (_, i) => file(`parca_${i + 1}.bin`, 2 * MiB));
  await page.evaluate(() => {
    window.__most = 0;
    const list = document.getElementById("transfer-list");
    new MutationObserver(() => {
      const busy = list.querySelectorAll('.transfer[data-state="sending"], .transfer[data-state="saving"]').length;
      window.__most = Math.max(window.__most, busy);
    }).observe(list, { subtree: true, attributes: true, attributeFilter: ["data-state"], childList: true });
  });
  const restore = await throttleUploads(page, 8 * MiB);
  await page.setInputFiles("#file-input", files);
  await page.waitForFunction(() => document.querySelectorAll('.transfer[data-state="queued"]').length > 0);
  for (const f of files) await waitDone(page, path.basename(f), 60000);
  await restore();
  assert.equal(await page.evaluate(() => window.__most), 3);
  for (const f of files) await assertSameBytes(path.basename(f));
  await page.locator("#clear-btn").click();
});

test("a cancelled or refused upload says why, the others go on, and a retry succeeds", async () => {
  const slow = file("yavas.bin", 24 * MiB);
  const other = file("diger.bin", 1 * MiB);
  const restore = await throttleUploads(page, 4 * MiB);
  await page.setInputFiles("#file-input", [slow, other]);
  await page.waitForFunction(() => {
    const bar = document.querySelector('.transfer [aria-label="yavas.bin"]');
    return bar && Number(bar.getAttribute("aria-valuenow")) > 0;
  });
  await transferRow(page, "yavas.bin").getByRole("button", { name: "İptal: yavas.bin" }).click();
  const cancelled = transferRow(page, "yavas.bin").and(page.locator('[data-state="cancelled"]'));
  await cancelled.waitFor();
  assert.equal(await cancelled.locator(".t-status").textContent(), "İptal edildi");
  await waitDone(page, "diger.bin");
  await restore();
  await assertSameBytes("diger.bin");
  await cancelled.getByRole("button", { name: "Yeniden gönder: yavas.bin" }).click();
  await waitDone(page, "yavas.bin");
  // The cancelled attempt may have left a partial file on the PC; the retry is a complete new one.
  const copies = fs.readdirSync(saveDir).filter((name) => /^yavas(_\d+)?\.bin$/.test(name));
  const whole = copies.filter((name) => fs.statSync(path.join(saveDir, name)).size === 24 * MiB);
  assert.equal(whole.length, 1, `complete copies: ${whole}`);
  await assertSameBytes(whole[0], slow);

  // The PC cannot write: the save folder has become a plain file.
  const aside = `${saveDir}.aside`;
  fs.renameSync(saveDir, aside);
  fs.writeFileSync(saveDir, "in the way");
  const refused = file("reddedilen.jpg", 256 * 1024);
  try {
    await page.setInputFiles("#file-input", [refused]);
    const row = transferRow(page, "reddedilen.jpg").and(page.locator('[data-state="failed"]'));
    await row.waitFor();
    assert.match(await row.locator(".t-status").textContent(), /^(Kaydedilemedi: .+|Bilgisayar kabul etmedi \(HTTP 5\d\d\)\.)$/);
  } finally {
    fs.rmSync(saveDir);
    fs.renameSync(aside, saveDir);
  }
  await transferRow(page, "reddedilen.jpg").getByRole("button", { name: "Tekrar dene: reddedilen.jpg" }).click();
  await waitDone(page, "reddedilen.jpg");
  await assertSameBytes("reddedilen.jpg");
  await page.locator("#clear-btn").click();
});

test("the live channel reconnects by itself after a drop and catches up", async (t) => {
  const relay = await startRelay(Number(new URL(base).port));
  const relayed = await browser.newContext({ locale: "tr-TR" });
  foreign.push(watchOrigins(relayed, [relay.url]));
  const p = await relayed.newPage();
  try {
    await p.goto(relay.url);
    await p.locator("#live-pill.pill-live").waitFor();
    relay.cut();
    await p.locator("#live-pill.pill-wait", { hasText: "Bağlantı yeniden kuruluyor…" }).waitFor();
    await curlUpload(file("kopukken.txt", 1000));
    // The page tries the line again while it is still down, and is turned away.
    await relay.nextRefusal();
    relay.restore();
    await p.locator("#live-pill.pill-live").waitFor({ timeout: 20000 });
    // What came while the line was down is fetched from the file list after the reconnect.
    if ((await fetch(`${base}/api/files`)).ok) await receivedItem(p, "kopukken.txt").waitFor({ timeout: 10000 });
    else t.diagnostic("GET /api/files is missing: the catch-up after the drop was not checked");
    await curlUpload(file("dondukten-sonra.txt", 2000));
    await receivedItem(p, "dondukten-sonra.txt").waitFor({ timeout: 10000 });
  } finally {
    await relayed.close();
    await relay.close();
  }
});

test("switches to English and back, and keeps the choice", async () => {
  await page.setInputFiles("#file-input", [file("dil.bin", 64 * 1024)]);
  await waitDone(page, "dil.bin");
  await page.locator("#lang-btn").click();
  assert.equal(await page.locator("html").getAttribute("lang"), "en");
  assert.equal(await page.title(), "Vyrel — Lossless File Transfer");
  await page.getByRole("button", { name: "TR — Türkçeye geç", exact: true }).waitFor();
  assert.equal(await page.locator("#send-title").textContent(), "Send to your PC");
  assert.equal(await page.locator("#received-title").textContent(), "Transfer History");
  assert.equal(await page.locator("#live-text").textContent(), "● Active & Listening");
  assert.equal(await page.locator("#folder-btn").textContent(), "📁 Open Downloads Folder");
  assert.match(await page.locator("#count-badge").textContent(), /^\d+ files?$/);
  assert.equal(await transferRow(page, "dil.bin").locator(".t-pct").textContent(), "100%");
  assert.match(await transferRow(page, "dil.bin").locator(".t-status").textContent(), /^✓ Saved/);

  await page.reload();
  await page.locator("#live-pill.pill-live").waitFor();
  assert.equal(await page.locator("#send-title").textContent(), "Send to your PC");
  await page.locator("#lang-btn").click();
  assert.equal(await page.locator("html").getAttribute("lang"), "tr");
  assert.equal(await page.locator("#send-title").textContent(), "Bilgisayara gönder");
  await page.getByRole("button", { name: "EN — Switch to English", exact: true }).waitFor();
});

test("fits an iPhone screen with big touch targets and sends through the big button", async () => {
  const phone = await browser.newContext({
    viewport: { width: 390, height: 844 },
    deviceScaleFactor: 3,
    isMobile: true,
    hasTouch: true,
    locale: "tr-TR",
    userAgent: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
  });
  foreign.push(watchOrigins(phone, [base]));
  const p = await phone.newPage();
  try {
    await p.goto(base);
    await p.locator("#live-pill.pill-live").waitFor();
    const width = await p.evaluate(() => document.documentElement.scrollWidth);
    assert.ok(width <= 390, `the page is ${width} px wide`);
    const pick = await p.locator("#pick-btn").boundingBox();
    assert.ok(pick.width >= 320 && pick.height >= 120, `big button is ${pick.width}×${pick.height}`);
    assert.ok(pick.y + pick.height < 844, "the big button is on the first screen");
    for (const selector of ["#lang-btn", "#folder-btn", "details.download-alt summary"]) {
      const box = await p.locator(selector).boundingBox();
      assert.ok(box.height >= 44, `${selector} is only ${box.height} px tall`);
    }

    const chooser = p.waitForEvent("filechooser");
    await p.locator("#pick-btn").tap();
    await (await chooser).setFiles([file("IMG_0002.JPG", 1536 * 1024)]);
    await waitDone(p, "IMG_0002.JPG");
    await assertSameBytes("IMG_0002.JPG");
    const pct = await transferRow(p, "IMG_0002.JPG").locator(".t-pct").boundingBox();
    assert.ok(pct.x + pct.width <= 390, "the percentage stays on screen");
  } finally {
    await phone.close();
  }
});

test("the page asks nothing of any other origin", () => {
  assert.deepEqual(foreign.flat(), []);
});
