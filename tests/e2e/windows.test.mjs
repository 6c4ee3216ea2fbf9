// The page against the Windows program: vyrel.exe under Wine (tests/windows/run.sh names it in
// VYREL_BIN and its prefix in WINEPREFIX; startProgram runs it), in headless Chromium as a phone on
// the LAN sees it (the PC's .local name mapped to loopback: not a secure context). Several files at
// once, one of many chunks, a cancel, a reload and the pick that resumes (and a paused file let go),
// the program stopped with Ctrl+C and started again mid-upload, a text sent from the page's box.
// Every file must arrive byte for byte and every row must end saved on its first try: a reply the
// page would show as a failure fails the test, quoted.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, beforeEach, test } from "node:test";
import {
  assertNothingInProgress, assertSameBytes, LAN_HOST, launchBrowser, savedNames, slowChunks, startProgram, transferRow, waitPercent, waitRowState, watchOrigins, writeRandomFile,
} from "./support.mjs";

const MiB = 1048576;
const CHUNK = 8 * MiB;

let program;
let browser;
let origin;
let work;
const foreign = [];
// Every reply of the PC that is not a success, and every row that ever showed a failure, in this test.
const faults = [];
// What the save folder must hold in the end.
const saved = [];

function file(name, size) {
  return writeRandomFile(path.join(work, name), size);
}

async function phonePage() {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, locale: "tr-TR" });
  foreign.push(watchOrigins(context, [origin]));
  context.on("response", async (response) => {
    if (response.status() < 400) return;
    const body = await response.text().catch(() => "");
    faults.push(`${response.request().method()} ${new URL(response.url()).pathname} answered ${response.status()}: ${body}`);
  });
  // Across reloads: a row that turns "failed" is reported at once, with the reason it shows.
  await context.exposeBinding("reportFailedRow", (_source, row) => faults.push(`the row of ${row.name} showed "${row.status}"`));
  await context.addInitScript(() => {
    const reported = new WeakSet();
    new MutationObserver(() => {
      for (const row of document.querySelectorAll('.transfer[data-state="failed"]')) {
        if (reported.has(row)) continue;
        reported.add(row);
        window.reportFailedRow({ name: row.querySelector(".t-name")?.title, status: row.querySelector(".t-status")?.textContent });
      }
    }).observe(document, { subtree: true, childList: true, attributes: true, attributeFilter: ["data-state"] });
  });
  const p = await context.newPage();
  // A reload during an upload asks "leave the page?"; the user says yes.
  p.on("dialog", (dialog) => dialog.accept().catch(() => {}));
  await p.goto(origin);
  await p.locator("#live-pill.pill-live").waitFor({ timeout: 20000 });
  assert.equal(await p.evaluate(() => window.isSecureContext), false);
  return p;
}

// The row for `name` ends saved, never having failed on the way; the file is on the PC byte for byte.
async function assertSaved(p, name, timeout = 120000) {
  const row = transferRow(p, name);
  await row.and(p.locator('[data-state="done"], [data-state="failed"]')).waitFor({ timeout });
  const status = await row.locator(".t-status").textContent();
  assert.deepEqual(faults, [], `${name} ended "${status}"`);
  assert.match(status, /^✓ Kaydedildi · /, name);
  await assertSameBytes(program.saveDir, name, path.join(work, name));
  saved.push(name);
}


// The chunk requests the page makes from now on, by session.
function watchChunkRequests(p) {
  const bySession = new Map();
  p.on("request", (request) => {
    const match = new URL(request.url()).pathname.match(/^\/api\/upload\/session\/([0-9a-f]{32})\/chunk\/(\d+)$/);
    if (request.method() !== "PUT" || !match) return;
    if (!bySession.has(match[1])) bySession.set(match[1], new Set());
    bySession.get(match[1]).add(Number(match[2]));
  });
  return bySession;
}

// The page's kept queue: session id → what it keeps of the file (its name among it).
function keptSessions(p) {
  return p.evaluate(() => JSON.parse(localStorage.getItem("vyrel.uploads") || "{}"));
}

// Every upload of the page ended: none kept for a reload, nothing left in the PC's work folder; the
// list is cleared for the next test.
async function assertAllEnded(p) {
  assert.deepEqual(await keptSessions(p), {});
  await assertNothingInProgress(program.saveDir);
  await p.locator("#clear-btn").click();
}

before(async () => {
  assert.ok(process.env.VYREL_BIN?.endsWith(".exe"), "VYREL_BIN must name the Windows build's vyrel.exe (tests/windows/run.sh runs this file)");
  program = await startProgram({ settings: { play_sound: false, notifications_enabled: false } });
  origin = `http://${LAN_HOST}:${program.port}`;
  browser = await launchBrowser({ hostRules: `MAP ${LAN_HOST} 127.0.0.1` });
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-windows-page-"));
});

beforeEach(() => {
  faults.length = 0;
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test("several files at once, one of many chunks, one cancelled midway: the rest saved on the first try", async () => {
  const p = await phonePage();
  try {
    const cancelled = "iptal_edilecek_video.mov";
    // An empty file (one empty chunk), a few bytes, a file of exactly one chunk, one of many chunks.
    const files = [
      [cancelled, 4 * CHUNK],
      ["boş.txt", 0],
      ["hello.txt", 5],
      ["fatura ağustos.pdf", 3 * MiB + 7],
      ["tam_bir_parça.bin", CHUNK],
      ["Kapadokya_balon_turu_2026.mov", 10 * CHUNK + 12345],
    ];
    const restore = await slowChunks(p, 400);
    await p.setInputFiles("#file-input", files.map(([name, size]) => file(name, size)));
    await waitPercent(p, cancelled, 10);
    await transferRow(p, cancelled).getByRole("button", { name: `İptal: ${cancelled}` }).click();
    await waitRowState(p, cancelled, "cancelled", 20000);
    assert.equal(await transferRow(p, cancelled).locator(".t-status").textContent(), "İptal edildi");
    await restore();
    for (const [name] of files.slice(1)) await assertSaved(p, name);
    assert.equal(await p.locator("#overall-text").textContent(), "✓ 5 dosya bilgisayara kaydedildi · 1 dosya iptal edildi");
    assert.equal(await p.locator("#retry-all-btn").isHidden(), true);
    assert.ok(!fs.existsSync(path.join(program.saveDir, cancelled)), "the cancelled file was saved");
    await assertAllEnded(p);
  } finally {
    await p.context().close();
  }
});

test("a reload midway pauses the files; picked again, each resumes in its row with only what the PC lacks; one let go", async () => {
  const p = await phonePage();
  try {
    const first = "yeniden_seçilen_video.mov";
    const second = "düğün_fotoğrafları.zip";
    const dropped = "vazgeçilen_belgeler.zip";
    const sizes = { [first]: 6 * CHUNK + 5, [second]: 3 * CHUNK, [dropped]: 3 * CHUNK };
    for (const [name, size] of Object.entries(sizes)) file(name, size);
    const restore = await slowChunks(p, 700);
    await p.setInputFiles("#file-input", Object.keys(sizes).map((name) => path.join(work, name)));
    for (const name of Object.keys(sizes)) await waitPercent(p, name, 15);
    await p.reload();
    await restore();
    await p.locator("#live-pill.pill-live").waitFor({ timeout: 20000 });
    for (const name of Object.keys(sizes)) {
      await waitRowState(p, name, "detached", 20000);
      assert.match(await transferRow(p, name).locator(".t-status").textContent(), /^Duraklatıldı: devam etmek için dosyayı yeniden seçin · /);
    }
    const sessions = await keptSessions(p);
    assert.deepEqual(Object.values(sessions).map((each) => each.name).sort(), Object.keys(sizes).sort());
    const idOf = (name) => Object.keys(sessions).find((id) => sessions[id].name === name);

    // Let one go: its row goes, and the PC drops its session and partial file.
    await transferRow(p, dropped).getByRole("button", { name: `Vazgeç: ${dropped}` }).click();
    await transferRow(p, dropped).waitFor({ state: "detached" });
    const deadline = Date.now() + 10000;
    while ((await fetch(`${program.url}/api/upload/session/${idOf(dropped)}`)).status !== 404) {
      assert.ok(Date.now() < deadline, "the PC still has the session the user let go");
      await new Promise((resolve) => setTimeout(resolve, 100));
    }

    // One through the row's own button, the other through the page's picker.
    const requests = watchChunkRequests(p);
    const chooser = p.waitForEvent("filechooser");
    await transferRow(p, first).getByRole("button", { name: `Yeniden seç: ${first}` }).click();
    await (await chooser).setFiles([path.join(work, first)]);
    await p.setInputFiles("#file-input", [path.join(work, second)]);
    for (const name of [first, second]) await assertSaved(p, name);
    assert.equal(await p.locator(".transfer").count(), 2, "each file resumed in its own row");
    // The same sessions went on, and chunks the PC had before the reload were not sent again.
    assert.deepEqual([...requests.keys()].sort(), [idOf(first), idOf(second)].sort());
    for (const name of [first, second]) {
      const count = Math.ceil(sizes[name] / CHUNK);
      assert.ok(requests.get(idOf(name)).size < count, `${name}: ${requests.get(idOf(name)).size} of ${count} chunks sent after the reload`);
    }
    await assertAllEnded(p);
  } finally {
    await p.context().close();
  }
});

test("the program stopped with Ctrl+C and started again mid-upload: the row waits, then the file is saved", async () => {
  const p = await phonePage();
  try {
    const name = "yeniden_başlatma.mov";
    file(name, 6 * CHUNK);
    const restore = await slowChunks(p, 500);
    await p.setInputFiles("#file-input", [path.join(work, name)]);
    await waitPercent(p, name, 20);
    await program.halt();
    await p.locator("#live-pill.pill-wait").waitFor({ timeout: 20000 });
    await waitRowState(p, name, "waiting", 30000);
    assert.match(await transferRow(p, name).locator(".t-status").textContent(), /^Bağlantı bekleniyor… /);
    // Long enough for a few tries against the stopped program.
    await p.waitForTimeout(5000);
    await restore();
    await program.launch();
    await p.locator("#live-pill.pill-live").waitFor({ timeout: 30000 });
    await assertSaved(p, name);
    assert.equal(await p.locator("#overall-pct").textContent(), "%100");
    await assertNothingInProgress(program.saveDir);
  } finally {
    await p.context().close();
  }
});

test("a text typed on the page reaches the PC, its texts file and another page", async () => {
  const p = await phonePage();
  const other = await phonePage();
  try {
    const text = "Windows'a telefondan 👋 https://example.com/ç";
    await p.locator("#text-input").fill(text);
    await p.getByRole("button", { name: "Gönder", exact: true }).click();
    await p.locator("#text-status", { hasText: "Metin bilgisayara gönderildi" }).waitFor();
    assert.deepEqual(faults, []);
    const { from_phones: received } = await (await fetch(`${program.url}/api/texts`)).json();
    assert.equal(received[0].text, text);
    await other.locator(".pc-text textarea").first().waitFor();
    assert.equal(await other.locator(".pc-text textarea").first().inputValue(), text);
    // Written beside the settings a moment after the reply.
    const textsFile = path.join(program.install, "vyrel_texts.json");
    const kept = () => (fs.existsSync(textsFile) ? JSON.parse(fs.readFileSync(textsFile, "utf8")).texts : []);
    for (let i = 0; i < 100 && kept()[0]?.text !== text; ++i) await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(kept()[0]?.text, text);
  } finally {
    await p.context().close();
    await other.context().close();
  }
});

test("the save folder holds the saved files and nothing else; the page asks nothing of any other origin", () => {
  assert.deepEqual(savedNames(program.saveDir).sort(), [...saved].sort());
  assert.deepEqual(foreign.flat(), []);
});
