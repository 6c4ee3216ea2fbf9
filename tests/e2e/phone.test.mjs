// The page as a phone user meets it, in headless Chromium at 375×667 and 390×844, opened by the PC's
// .local name (not a secure context): nothing off-screen with long Turkish names in any state, the
// progress in view right after picking, truthful cancel / pause / resume / restart states, no serious
// or critical axe-core violation in either theme, and touch targets of at least 44×44.
// The program is started here (its own folders, the test stand-in for cloudflared), so that it can be
// restarted mid-upload.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  AXE_SOURCE, LONG_NAMES, PHONE_SIZES, PRIMARY_CONTROLS, axeInPage, overflowInPage, progressInViewInPage, rowNamesInPage, targetsInPage, transitionsSettledInPage,
} from "./phone_checks.mjs";
import { assertNothingInProgress, assertSameBytes as assertSavedBytes, LAN_HOST, launchBrowser, savedNames, slowChunks, startProgram, transferRow, waitRowState, watchOrigins, writeRandomFile } from "./support.mjs";

const MiB = 1048576;
const CHUNK = 8 * MiB;
const HOST = LAN_HOST;

let program;
let browser;
let origin;
let work;
const foreign = [];
const axeCounts = {};

// A file of `size` random bytes called `name` in the test's work folder.
function file(name, size) {
  return writeRandomFile(path.join(work, name), size);
}

async function phonePage(size) {
  const context = await browser.newContext({
    viewport: size, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: "tr-TR",
    userAgent: "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1",
  });
  foreign.push(watchOrigins(context, [origin]));
  const p = await context.newPage();
  p.on("dialog", (dialog) => dialog.accept().catch(() => {}));
  await p.goto(origin);
  await p.locator("#live-pill.pill-live").waitFor();
  return p;
}

// Every check of what the user sees, in the light and the dark look; axe's findings are kept per state.
async function checkState(p, state) {
  const size = p.viewportSize();
  const label = `${size.width}×${size.height} ${state}`;
  for (const scheme of ["light", "dark"]) {
    await p.emulateMedia({ colorScheme: scheme });
    await p.evaluate(transitionsSettledInPage);
    const overflow = await p.evaluate(overflowInPage);
    assert.ok(overflow.scrollWidth <= size.width, `${label} ${scheme}: the page is ${overflow.scrollWidth} px wide: ${overflow.offenders.join("; ")}`);
    assert.deepEqual(overflow.offenders, [], `${label} ${scheme}: off-screen`);
    const targets = await p.evaluate(targetsInPage, PRIMARY_CONTROLS);
    assert.deepEqual(targets.small, [], `${label}: controls under 44×44`);
    assert.deepEqual(targets.covered, [], `${label}: something covers the tunnel switch`);
    if (!(await p.evaluate(() => Boolean(window.axe)))) await p.evaluate(AXE_SOURCE);
    const violations = await p.evaluate(axeInPage);
    axeCounts[`chromium ${label} ${scheme}`] = violations.length;
    assert.deepEqual(violations, [], `${label} ${scheme}: axe-core`);
  }
  await p.emulateMedia({ colorScheme: "light" });
}

// Holds, in the browser's network layer, the replies to requests matching `urlPattern` for which
// `hold(status, body)` says true: the PC has done its work and answered, but the page does not hear
// it (a last leg that lags). `held` resolves when one is kept; release() lets them through. With
// `refuseSessions` the PC seems to predate resumable sessions, so the page sends raw uploads.
async function holdReplies(p, urlPattern, hold, { refuseSessions = false } = {}) {
  const cdp = await p.context().newCDPSession(p);
  const kept = [];
  let releasing = false;
  let keptOne;
  const held = new Promise((resolve) => (keptOne = resolve));
  const pass = (requestId) => cdp.send("Fetch.continueResponse", { requestId }).catch(() => {});
  cdp.on("Fetch.requestPaused", async (event) => {
    if (event.responseStatusCode === undefined) {
      await cdp.send("Fetch.fulfillRequest", { requestId: event.requestId, responseCode: 404, body: "" }).catch(() => {});
      return;
    }
    const reply = await cdp.send("Fetch.getResponseBody", { requestId: event.requestId }).catch(() => ({ body: "" }));
    const body = reply.base64Encoded ? Buffer.from(reply.body, "base64").toString() : reply.body;
    if (!releasing && hold(event.responseStatusCode, body)) {
      kept.push(event.requestId);
      keptOne();
    } else {
      await pass(event.requestId);
    }
  });
  const patterns = [{ urlPattern, requestStage: "Response" }];
  if (refuseSessions) patterns.push({ urlPattern: "*/api/upload/session", requestStage: "Request" });
  await cdp.send("Fetch.enable", { patterns });
  return {
    held,
    async release() {
      releasing = true;
      for (const requestId of kept) await pass(requestId);
      await cdp.send("Fetch.disable");
      await cdp.detach();
    },
  };
}

const isSuccess = (status, body) => status === 200 && body.includes('"status":"success"');

// The saved files whose names start with `stem`, and the work folder while anything is in it.
function savedLike(stem) {
  return savedNames(program.saveDir).filter((each) => each.startsWith(stem) || each === ".vyrel-work");
}

before(async () => {
  program = await startProgram({ settings: { play_sound: false, notifications_enabled: false, device_name: "ÇALIŞMA-ODASI-BİLGİSAYARI-ŞÜKRÜ" }, cloudflared: "url" });
  origin = `http://${HOST}:${program.port}`;
  browser = await launchBrowser({ hostRules: `MAP ${HOST} 127.0.0.1` });
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-phone-"));
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  if (Object.keys(axeCounts).length) console.log(`# axe-core serious+critical per state: ${JSON.stringify(axeCounts)}`);
});

for (const size of PHONE_SIZES) {
  test(`${size.width}×${size.height}: long names, progress in view, a neutral cancel, a refusal, the tunnel`, async () => {
    const p = await phonePage(size);
    try {
      assert.equal(await p.evaluate(() => window.isSecureContext), false);
      await checkState(p, "loaded");

      // Three long names that share their start; the upload is slowed so that it is seen midway.
      const names = LONG_NAMES.map((name) => `${size.width}_${name}`);
      // The last is big enough to be surely midway when it is cancelled.
      const files = names.map((name, i) => file(name, i === 2 ? 40 * MiB : (3 + i) * MiB + 11));
      const cdp = await p.context().newCDPSession(p);
      await cdp.send("Network.enable");
      await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 2 * MiB });
      await p.setInputFiles("#file-input", files);
      await p.waitForFunction(progressInViewInPage, null, { timeout: 2500 });
      const rows = await p.evaluate(rowNamesInPage);
      assert.equal(rows.length, 3);
      for (const row of rows) assert.ok(row.tailShown, `the end of a name is cut off: ${JSON.stringify(row)}`);
      assert.equal(new Set(rows.map((row) => row.tail)).size, 3, `the names read alike: ${rows.map((row) => row.tail)}`);
      // The row on its way says its own speed and time left.
      await p.locator('.transfer[data-state="sending"] .t-status', { hasText: /MB\/s · ~\d+\s(sn|dk)$/ }).first().waitFor({ timeout: 20000 });
      await checkState(p, "sending");

      // The user cancels one: a calm state of its own, not a failure.
      await transferRow(p, names[2]).getByRole("button", { name: `İptal: ${names[2]}` }).click();
      await waitRowState(p, names[2], "cancelled");
      assert.equal(await transferRow(p, names[2]).locator(".t-status").textContent(), "İptal edildi");
      await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
      for (const name of names.slice(0, 2)) await waitRowState(p, name, "done");
      assert.equal(await p.locator("#overall-text").textContent(), "✓ 2 dosya bilgisayara kaydedildi · 1 dosya iptal edildi");
      assert.equal(await p.locator("#overall-pct").textContent(), "%100");
      assert.equal(await p.locator("#retry-all-btn").isHidden(), true);
      await checkState(p, "cancelled");
      for (const name of names.slice(0, 2)) await assertSavedBytes(program.saveDir, name, path.join(work, name));
      assert.deepEqual(fs.readdirSync(program.saveDir).filter((each) => each.includes(`${size.width}_Yılbaşı_tatili_Kapadokya_balon_turu_2026_şömine`) && !each.endsWith(".vyrel-json")), []);

      // Sent again from its row, it arrives whole.
      await transferRow(p, names[2]).getByRole("button", { name: `Yeniden gönder: ${names[2]}` }).click();
      await waitRowState(p, names[2], "done");
      await assertSavedBytes(program.saveDir, names[2], path.join(work, names[2]));
      await p.locator("#clear-btn").click();

      // The PC cannot write: the save folder has become a plain file.
      const aside = `${program.saveDir}.aside`;
      fs.renameSync(program.saveDir, aside);
      fs.writeFileSync(program.saveDir, "in the way");
      const refused = `${size.width}_Reddedilen_çok_uzun_bir_dosya_adı_ğüşıöç_İİİ_2026.pdf`;
      try {
        await p.setInputFiles("#file-input", [file(refused, 200 * 1024)]);
        await waitRowState(p, refused, "failed");
        await checkState(p, "failed");
      } finally {
        fs.rmSync(program.saveDir);
        fs.renameSync(aside, program.saveDir);
      }
      await transferRow(p, refused).getByRole("button", { name: `Tekrar dene: ${refused}` }).click();
      await waitRowState(p, refused, "done");

      // The tunnel: one status line, the address only in its box, the switch free to tap.
      await p.locator("#tunnel-switch").scrollIntoViewIfNeeded();
      await p.locator("#tunnel-switch").click();
      await p.locator("#tunnel-url-box:not([hidden])").waitFor({ timeout: 20000 });
      const url = await p.locator("#tunnel-url").inputValue();
      assert.match(url, /^https:\/\/.+trycloudflare\.com$/);
      const status = await p.locator("#tunnel-status").textContent();
      assert.equal(status, "✓ Açık: adres aşağıda");
      assert.ok(!status.includes(url), "the address is not repeated above its box");
      await checkState(p, "tunnel on");
      await p.locator("#tunnel-switch").click();
      await p.locator("#tunnel-status", { hasText: "Kapalı" }).waitFor({ timeout: 20000 });
      assert.equal(await p.locator("#tunnel-switch").getAttribute("aria-checked"), "false");

      // The shortcut card leads with the steps that work; the download is the second path.
      const order = await p.evaluate(() => {
        const card = document.querySelector(".shortcut");
        const steps = card.querySelector(".copy-row").getBoundingClientRect().top;
        const download = card.querySelector("details.download-alt").getBoundingClientRect().top;
        return { steps, download, open: card.querySelector("details.download-alt").open };
      });
      assert.ok(order.steps < order.download && !order.open, JSON.stringify(order));
      await p.locator("details.download-alt summary").click();
      await checkState(p, "download open");

      // English, for the language button's name and the texts' widths.
      await p.locator("#lang-btn").click();
      const shown = await p.locator("#lang-btn").evaluate((node) => [...node.childNodes].filter((each) => !each.classList?.contains("sr-only")).map((each) => each.textContent).join(""));
      assert.equal(shown, "🌐 TR");
      await p.getByRole("button", { name: "TR — Türkçeye geç", exact: true }).waitFor();
      await checkState(p, "english");
      await p.locator("#lang-btn").click();
    } finally {
      await p.context().close();
    }
  });
}

test("390×844: a reload pauses the queue truthfully; picked again with a new date it resumes in its row; a dismiss cancels on the PC", async () => {
  const p = await phonePage(PHONE_SIZES[1]);
  try {
    const name = LONG_NAMES[0];
    const source = file(name, 6 * CHUNK + 5);
    const other = LONG_NAMES[1];
    const otherSource = file(other, 3 * CHUNK);
    const restore = await slowChunks(p, 700);
    await p.setInputFiles("#file-input", [source, otherSource]);
    await p.waitForFunction(() => [...document.querySelectorAll(".transfer .bar")].every((bar) => Number(bar.getAttribute("aria-valuenow")) >= 15), null, { timeout: 60000 });
    await p.reload();
    await restore();
    await p.locator("#live-pill.pill-live").waitFor();
    await waitRowState(p, name, "detached", 10000);
    await waitRowState(p, other, "detached", 10000);
    assert.equal(await p.locator("#transfers-title").textContent(), "Yarıda kaldı");
    assert.equal(await p.locator("#overall-text").textContent(), "2 dosya yarıda kaldı");
    // The bar shows how far the paused files got, as their rows do.
    assert.match(await p.locator("#overall-pct").textContent(), /^%[1-9]\d?$/);
    assert.equal(await p.locator("#overall-bar").getAttribute("aria-valuenow"), (await p.locator("#overall-pct").textContent()).slice(1));
    assert.match(await transferRow(p, name).locator(".t-status").textContent(), /^Duraklatıldı: devam etmek için dosyayı yeniden seçin · /);
    await checkState(p, "paused");

    // "Pick again" inside the row opens the picker; the phone hands over a copy with a new date.
    const touched = new Date(Date.now() + 60000);
    fs.utimesSync(source, touched, touched);
    const chooser = p.waitForEvent("filechooser");
    await transferRow(p, name).getByRole("button", { name: `Yeniden seç: ${name}` }).click();
    await (await chooser).setFiles([source]);
    await waitRowState(p, name, "done");
    assert.equal(await p.locator(".transfer").count(), 2, "the file resumed in its own row");
    await assertSavedBytes(program.saveDir, name, source);
    assert.equal(fs.readdirSync(program.saveDir).filter((each) => each.startsWith("Yılbaşı_tatili_Kapadokya_balon_turu_2026_final_gerçek.")).length, 1);

    // Let the other one go: its row goes and the PC drops the partial file.
    await transferRow(p, other).getByRole("button", { name: `Vazgeç: ${other}` }).click();
    await transferRow(p, other).waitFor({ state: "detached" });
    await assertNothingInProgress(program.saveDir);
    assert.deepEqual(fs.readdirSync(program.saveDir).filter((each) => each === other), []);
    assert.equal(await p.evaluate(() => localStorage.getItem("vyrel.uploads")), "{}");
    assert.equal(await p.locator("#transfers-title").textContent(), "Gönderim");
    await p.locator("#clear-btn").click();
  } finally {
    await p.context().close();
  }
});

test("390×844: a small file does not wait behind a big file's chunks; chunks are hashed by the WebAssembly module in workers", async () => {
  const p = await phonePage(PHONE_SIZES[1]);
  try {
    // Plain http over the LAN: no digest of the browser's own, so the workers load the module.
    const workers = [];
    const fetched = [];
    p.on("worker", (worker) => workers.push(new URL(worker.url()).pathname));
    p.context().on("request", (request) => fetched.push(new URL(request.url()).pathname));
    const big = file("büyük_video.mov", 8 * CHUNK);
    const small = file("fatura.pdf", 1536 * 1024);
    // The big file's chunks crawl (its session is known once it has one); the small one's are not held.
    let bigSession = "";
    let bigAnswered = 0;
    p.on("requestfinished", (request) => {
      if (bigSession && request.method() === "PUT" && request.url().includes(bigSession)) bigAnswered += 1;
    });
    const restore = await slowChunks(p, 4000, (url) => !bigSession || url.includes(bigSession));
    await p.setInputFiles("#file-input", [big]);
    await p.waitForFunction(() => Object.keys(JSON.parse(localStorage.getItem("vyrel.uploads") || "{}")).length === 1);
    bigSession = await p.evaluate(() => Object.keys(JSON.parse(localStorage.getItem("vyrel.uploads")))[0]);
    await p.setInputFiles("#file-input", [small]);
    await waitRowState(p, "fatura.pdf", "done", 30000);
    assert.equal(bigAnswered, 0, "the small file waited for the big file's chunks");
    await restore();
    await assertSavedBytes(program.saveDir, "fatura.pdf", small);
    await waitRowState(p, "büyük_video.mov", "done", 120000);
    await assertSavedBytes(program.saveDir, "büyük_video.mov", big);
    assert.equal(await p.evaluate(() => window.isSecureContext), false);
    assert.ok(workers.includes("/static/hash_worker.js"), `workers: ${JSON.stringify(workers)}`);
    assert.ok(fetched.includes("/static/sha256.wasm"), "the WebAssembly module was never fetched");
    // ...and the page's own policy lets it compile (a worker's failure to would fall back silently).
    assert.equal(await p.evaluate(async () => (await WebAssembly.compile(await (await fetch("/static/sha256.wasm")).arrayBuffer())) instanceof WebAssembly.Module), true);
    await p.locator("#clear-btn").click();
  } finally {
    await p.context().close();
  }
});

test("390×844: the PC restarts mid-upload: the row waits, then finishes; the pill is live again within seconds", async () => {
  const p = await phonePage(PHONE_SIZES[1]);
  try {
    const name = "yeniden_başlatma.mov";
    const source = file(name, 6 * CHUNK);
    const restore = await slowChunks(p, 500);
    await p.setInputFiles("#file-input", [source]);
    await p.waitForFunction((n) => Number(document.querySelector(`.transfer [aria-label="${n}"]`)?.getAttribute("aria-valuenow")) >= 20, name, { timeout: 60000 });
    await program.halt();
    await p.locator("#live-pill.pill-wait", { hasText: "Bağlantı yeniden kuruluyor…" }).waitFor();
    await waitRowState(p, name, "waiting", 30000);
    // Long enough for several failed tries, so that a growing back-off would have grown.
    const down = Date.now();
    await p.waitForFunction((since) => Date.now() - since > 9000, down, { polling: 500, timeout: 15000 });
    await restore();
    await program.launch();
    const back = Date.now();
    await p.locator("#live-pill.pill-live").waitFor({ timeout: 20000 });
    const tookMs = Date.now() - back;
    assert.ok(tookMs < 6000, `the pill said "reconnecting" for ${tookMs} ms after the PC was back`);
    await waitRowState(p, name, "done", 60000);
    await assertSavedBytes(program.saveDir, name, source);
    assert.equal(await p.locator("#overall-pct").textContent(), "%100");
  } finally {
    await p.context().close();
  }
});

test("390×844: a cancel that comes after the PC saved the file ends saved, by the PC's answer, chunked and raw", async () => {
  // Chunked: the reply to the chunk that finished the file is held; the cancel comes then.
  let p = await phonePage(PHONE_SIZES[1]);
  try {
    const name = "geç_kalan_iptal_Kapadokya.mov";
    const source = file(name, 2 * CHUNK + 5);
    const last = await holdReplies(p, "*/chunk/*", isSuccess);
    await p.setInputFiles("#file-input", [source]);
    await last.held;
    await assertSavedBytes(program.saveDir, name, source);
    await transferRow(p, name).getByRole("button", { name: `İptal: ${name}` }).click();
    await waitRowState(p, name, "done", 10000);
    assert.match(await transferRow(p, name).locator(".t-status").textContent(), /^✓ Kaydedildi · /);
    assert.equal(await p.locator("#overall-text").textContent(), "✓ 1 dosya bilgisayara kaydedildi");
    await last.release();
    assert.deepEqual(savedLike("geç_kalan_iptal_Kapadokya"), [name]);
    assert.equal(await p.evaluate(() => localStorage.getItem("vyrel.uploads")), "{}");
    await p.locator("#clear-btn").click();
  } finally {
    await p.context().close();
  }

  // Raw: the whole body went up and the PC saved it; the cancel waits for the reply, which decides.
  p = await phonePage(PHONE_SIZES[1]);
  try {
    const name = "geç_kalan_iptal_ham.pdf";
    const source = file(name, 3 * MiB + 7);
    const reply = await holdReplies(p, "*/api/upload?*", isSuccess, { refuseSessions: true });
    await p.setInputFiles("#file-input", [source]);
    await reply.held;
    await waitRowState(p, name, "saving", 10000);
    await transferRow(p, name).getByRole("button", { name: `İptal: ${name}` }).click();
    await waitRowState(p, name, "cancelling", 10000);
    assert.equal(await transferRow(p, name).locator(".t-status").textContent(), "İptal ediliyor…");
    await reply.release();
    await waitRowState(p, name, "done", 10000);
    await assertSavedBytes(program.saveDir, name, source);
    assert.deepEqual(savedLike("geç_kalan_iptal_ham"), [name]);
    await p.locator("#clear-btn").click();
  } finally {
    await p.context().close();
  }
});

test("390×844: a cancel while the PC is still opening the session leaves nothing behind on the PC", async () => {
  const p = await phonePage(PHONE_SIZES[1]);
  try {
    const name = "erken_iptal_Kapadokya.mov";
    const source = file(name, 3 * CHUNK);
    let id = null;
    const opening = await holdReplies(p, "*/api/upload/session", (status, body) => {
      if (status !== 201) return false;
      id = JSON.parse(body).id;
      return true;
    });
    await p.setInputFiles("#file-input", [source]);
    await opening.held;
    // The PC has opened the session and set the file's room aside; the page has not heard yet.
    const session = () => fetch(`http://127.0.0.1:${program.port}/api/upload/session/${id}`).then((reply) => reply.status);
    assert.equal(await session(), 200);
    await transferRow(p, name).getByRole("button", { name: `İptal: ${name}` }).click();
    await waitRowState(p, name, "cancelled", 10000);
    await opening.release();
    const deadline = Date.now() + 10000;
    while ((await session()) !== 404) {
      assert.ok(Date.now() < deadline, "the session the page never used is still open on the PC");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(savedLike("erken_iptal_Kapadokya"), []);
    await p.locator("#clear-btn").click();
  } finally {
    await p.context().close();
  }
});

test("the page asks nothing of any other origin", () => {
  assert.deepEqual(foreign.flat(), []);
});
