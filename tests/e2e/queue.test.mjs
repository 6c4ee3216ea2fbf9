// The page in Chromium as a phone user meets it with a weak link and many files: a lost connection
// said at once in the pinned overall line (the browser offline, or the PC out of reach while the
// browser thinks it is online), progress that never goes back, speed and time left over many small
// files, the saved rows of a long list folded with the overall bar kept in view, "cancel all", a
// cancel that a second tap or Enter does not undo; names in right-to-left scripts, the history at
// 375 px, 200 % zoom, the iPhone-only cards, the bars' tracks in the dark.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { AXE_SOURCE, RTL_NAMES, assertNameLayout, assertNameLines, axeInPage, nameLayoutInPage, nameLinesInPage, overflowInPage, progressInViewInPage, transitionsSettledInPage } from "./phone_checks.mjs";
import {
  assertNothingInProgress, assertSameBytes, launchBrowser, slowChunks, startProgram, startRelay, transferRow, waitRowState, watchOrigins, writeRandomFile,
} from "./support.mjs";

const MiB = 1048576;
const CHUNK = 8 * MiB;
const IPHONE = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1";
const ANDROID = "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 Mobile Safari/537.36";

let program;
let browser;
let work;
const foreign = [];

function file(name, size) {
  return writeRandomFile(path.join(work, name), size);
}

async function phonePage(origin, { size = { width: 390, height: 844 }, userAgent = IPHONE, scale = 2 } = {}) {
  const context = await browser.newContext({ viewport: size, deviceScaleFactor: scale, isMobile: true, hasTouch: true, locale: "tr-TR", userAgent });
  foreign.push(watchOrigins(context, [origin]));
  const p = await context.newPage();
  p.on("dialog", (dialog) => dialog.accept().catch(() => {}));
  await p.goto(origin);
  await p.locator("#live-pill.pill-live").waitFor();
  return p;
}

async function axeClean(p, label) {
  for (const scheme of ["light", "dark"]) {
    await p.emulateMedia({ colorScheme: scheme });
    await p.evaluate(transitionsSettledInPage);
    if (!(await p.evaluate(() => Boolean(window.axe)))) await p.evaluate(AXE_SOURCE);
    assert.deepEqual(await p.evaluate(axeInPage), [], `${label} ${scheme}: axe-core`);
  }
  await p.emulateMedia({ colorScheme: "light" });
}

// Runs in the page: keeps every value the bars' aria-valuenow takes, per bar, in window.barHistory.
function recordBars() {
  window.barHistory = {};
  const note = (bar) => {
    const key = bar.id || bar.getAttribute("aria-label");
    const value = Number(bar.getAttribute("aria-valuenow"));
    (window.barHistory[key] ||= []).push(value);
  };
  new MutationObserver((changes) => {
    for (const change of changes) if (change.target.getAttribute?.("role") === "progressbar") note(change.target);
  }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["aria-valuenow"] });
}

function assertNeverBack(history) {
  for (const [bar, values] of Object.entries(history)) {
    const back = values.findIndex((value, i) => i > 0 && value < values[i - 1]);
    assert.equal(back, -1, `${bar} went back: ${values.slice(Math.max(0, back - 3), back + 2).join(" → ")}`);
  }
}

before(async () => {
  program = await startProgram({ settings: { play_sound: false, notifications_enabled: false, device_name: "ÇALIŞMA-ODASI-BİLGİSAYARI-ŞÜKRÜ" } });
  browser = await launchBrowser();
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-queue-"));
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

// Two ways the PC goes out of reach: the phone offline (the browser knows), and the network between
// them gone while the phone's Wi-Fi is up (only the live channel and the requests tell).
const DROPS = [
  { kind: "offline", drop: (p) => p.context().setOffline(true), mend: (p) => p.context().setOffline(false) },
  { kind: "cut", drop: (p, relay) => relay.cut(), mend: (p, relay) => relay.restore() },
];

for (const { kind, drop, mend } of DROPS) {
  test(`a lost connection (${kind}) is said at once in the overall line and the pill; the bars never go back`, async () => {
    const relay = await startRelay(program.port);
    const p = await phonePage(relay.url);
    try {
      await p.evaluate(recordBars);
      const name = `kopma_${kind}.mov`;
      const source = file(name, 6 * CHUNK + 123);
      const restore = await slowChunks(p, 500);
      await p.setInputFiles("#file-input", [source]);
      await p.waitForFunction((n) => Number(document.querySelector(`.transfer [aria-label="${n}"]`)?.getAttribute("aria-valuenow")) >= 30, name, { timeout: 60000 });
      const before = await p.locator("#overall-pct").textContent();
      await drop(p, relay);
      const lostAt = Date.now();
      await p.locator("#overall-text", { hasText: /^Bağlantı bekleniyor… · 0 \/ 1 dosya/ }).waitFor({ timeout: 5000 });
      await p.locator("#live-pill.pill-wait").waitFor({ timeout: 5000 });
      const saidAfter = Date.now() - lostAt;
      assert.ok(!/MB\/s/.test(await p.locator("#overall-text").textContent()), "no speed is shown while nothing moves");
      assert.ok(Number((await p.locator("#overall-pct").textContent()).slice(1)) >= Number(before.slice(1)), "the percentage went back");
      await axeClean(p, `lost (${kind})`);
      await restore();
      await mend(p, relay);
      await p.locator("#live-pill.pill-live").waitFor({ timeout: 30000 });
      await waitRowState(p, name, "done", 120000);
      assert.equal(await p.locator("#overall-text").textContent(), "✓ 1 dosya bilgisayara kaydedildi");
      await assertSameBytes(program.saveDir, name, source);
      assertNeverBack(await p.evaluate(() => window.barHistory));
      console.log(`# ${kind}: "Bağlantı bekleniyor…" shown ${saidAfter} ms after the drop`);
    } finally {
      await p.context().close();
      await relay.close();
    }
  });
}

test("200 small files: speed and time left over all of them, saved rows folded, the bar pinned, the active rows first, cancel all", async () => {
  const p = await phonePage(program.url, { size: { width: 375, height: 667 } });
  try {
    const names = Array.from({ length: 200 }, (_, i) => `IMG_${1001 + i}.HEIC`);
    const files = names.map((name, i) => file(name, 20 * 1024 + i));
    const restore = await slowChunks(p, 150);
    await p.setInputFiles("#file-input", files);
    await p.locator("#overall-text", { hasText: /MB\/s · ~\d+\s(sn|dk)/ }).waitFor({ timeout: 20000 });
    await p.waitForFunction(() => Number(/\d+/.exec(document.querySelector(".t-summary-done .t-summary-text")?.textContent || "")?.[0]) >= 20, null, { timeout: 60000 });
    const layout = await p.evaluate(() => {
      const rows = [...document.querySelectorAll("#transfer-list > li")];
      const shownDone = rows.filter((row) => row.dataset.state === "done" && !row.hidden).length;
      const firstStates = rows.slice(0, 3).map((row) => row.dataset.state);
      const summary = rows.findIndex((row) => row.classList.contains("t-summary-done"));
      const lastActive = rows.findLastIndex((row) => ["sending", "saving", "waiting", "queued"].includes(row.dataset.state));
      return { shownDone, firstStates, summaryAfterActive: summary > lastActive, listHeight: document.getElementById("transfer-list").offsetHeight };
    });
    assert.equal(layout.shownDone, 0, "saved rows shown one by one");
    assert.ok(layout.summaryAfterActive, "the summary line comes after the rows still to go");
    for (const state of layout.firstStates) assert.ok(["sending", "saving", "waiting"].includes(state), `first rows: ${layout.firstStates}`);
    // Scrolled down into the list, the overall line and bar stay on the screen.
    await p.evaluate(() => window.scrollTo(0, document.getElementById("transfer-list").getBoundingClientRect().bottom + window.scrollY - window.innerHeight));
    assert.ok(await p.evaluate(progressInViewInPage), "the overall bar scrolled away");
    assert.ok(await p.evaluate(() => document.getElementById("transfers").getBoundingClientRect().top < -50), "the card did not scroll at all");
    assert.ok(layout.listHeight < 200 * 60, `the list is ${layout.listHeight} px tall`);
    await axeClean(p, "200 files");

    // The saved rows can be shown and folded again.
    await p.locator(".t-summary-done button").click();
    assert.ok((await p.locator('.transfer[data-state="done"]:visible').count()) >= 20);
    await p.locator(".t-summary-done button", { hasText: "Gizle" }).click();
    assert.ok((await p.locator('.transfer[data-state="queued"]:visible').count()) <= 3);
    assert.match(await p.locator(".t-summary-queued").textContent(), /^… \d+ dosya daha sırada/);

    await p.locator("#cancel-all-btn").click();
    await p.waitForFunction(() => ![...document.querySelectorAll(".transfer")].some((row) => ["queued", "sending", "saving", "waiting", "cancelling"].includes(row.dataset.state)), null, { timeout: 20000 });
    await restore();
    assert.equal(await p.locator("#cancel-all-btn").isHidden(), true);
    const done = await p.locator('.transfer[data-state="done"]').count();
    const cancelled = await p.locator('.transfer[data-state="cancelled"]').count();
    assert.equal(done + cancelled, 200);
    assert.ok(cancelled > 0);
    await assertNothingInProgress(program.saveDir);
    const saved = fs.readdirSync(program.saveDir).filter((each) => /^IMG_1\d{3}(_\d+)?\.HEIC$/.test(each));
    assert.equal(saved.length, done, "the PC holds exactly the files the page says were saved");
    assert.equal(await p.locator("#overall-text").textContent(), `✓ ${done} dosya bilgisayara kaydedildi · ${cancelled} dosya iptal edildi`);
    await p.locator("#clear-btn").click();
  } finally {
    await p.context().close();
  }
});

test("a double tap or a second Enter on “İptal” does not send the file again; “Yeniden gönder” stands elsewhere and takes a tap a moment later", async () => {
  const p = await phonePage(program.url);
  try {
    let opened = 0;
    p.on("request", (request) => {
      if (request.method() === "POST" && request.url().endsWith("/api/upload/session")) opened += 1;
    });
    const restore = await slowChunks(p, 1500);
    for (const how of ["tap", "keyboard"]) {
      const name = `çift_dokunuş_${how}.mov`;
      const source = file(name, 12 * CHUNK);
      await p.setInputFiles("#file-input", [source]);
      const cancel = transferRow(p, name).getByRole("button", { name: `İptal: ${name}` });
      await cancel.waitFor();
      await p.waitForFunction(() => Object.keys(JSON.parse(localStorage.getItem("vyrel.uploads") || "{}")).length === 1);
      const sessions = opened;
      // The card is brought into view after the pick (smoothly); the taps go where the button then is.
      await p.waitForFunction(() => new Promise((resolve) => {
        const y = window.scrollY;
        setTimeout(() => resolve(window.scrollY === y), 300);
      }));
      await cancel.scrollIntoViewIfNeeded();
      const box = await cancel.boundingBox();
      if (how === "tap") {
        await p.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
        await p.waitForTimeout(250);
        await p.mouse.click(box.x + box.width / 2, box.y + box.height / 2);
      } else {
        await cancel.focus();
        await p.keyboard.press("Enter");
        await p.waitForTimeout(250);
        await p.keyboard.press("Enter");
      }
      await waitRowState(p, name, "cancelled", 10000).catch(async (error) => {
        throw new Error(`${how}: the row is ${await transferRow(p, name).getAttribute("data-state")}: ${error.message}`);
      });
      await p.waitForTimeout(1000);
      assert.equal(await transferRow(p, name).getAttribute("data-state"), "cancelled", `${how}: the file went again`);
      assert.equal(opened, sessions, `${how}: a new upload was opened`);
      const again = transferRow(p, name).getByRole("button", { name: `Yeniden gönder: ${name}` });
      const resend = await again.boundingBox();
      const apart = resend.x + resend.width <= box.x || resend.x >= box.x + box.width || resend.y >= box.y + box.height || resend.y + resend.height <= box.y;
      assert.ok(apart, `${how}: "Yeniden gönder" ${JSON.stringify(resend)} is where "İptal" ${JSON.stringify(box)} was`);
      await again.click();
      await waitRowState(p, name, "done", 60000);
      await assertSameBytes(program.saveDir, name, source);
    }
    await restore();
    await p.locator("#clear-btn").click();
  } finally {
    await p.context().close();
  }
});

test("files picked again after a reload that this page saved already are held back with a notice; “Yine de gönder” sends them under new names", async () => {
  const p = await phonePage(program.url);
  try {
    const names = ["IMG_2001.HEIC", "IMG_2002.HEIC", "IMG_2003.HEIC"];
    const sources = names.map((name) => file(name, 300 * 1024 + name.length));
    await p.setInputFiles("#file-input", sources);
    for (const name of names) await waitRowState(p, name, "done", 30000);
    await p.reload();
    await p.locator("#live-pill.pill-live").waitFor();
    // The phone hands over fresh copies with new dates, and one new photo with them.
    const later = new Date(Date.now() + 120000);
    for (const source of sources) fs.utimesSync(source, later, later);
    const fresh = file("IMG_2004.HEIC", 300 * 1024);
    await p.setInputFiles("#file-input", [...sources, fresh]);
    await waitRowState(p, "IMG_2004.HEIC", "done", 30000);
    assert.equal(await p.locator(".transfer").count(), 1, "a file saved before was sent again");
    assert.equal(await p.locator("#skipped-text").textContent(), "3 dosya bu sayfadan daha önce kaydedildi; yeniden gönderilmedi.");
    await axeClean(p, "skipped");
    const onPc = () => fs.readdirSync(program.saveDir).filter((each) => /^IMG_200\d/.test(each)).sort();
    assert.deepEqual(onPc(), ["IMG_2001.HEIC", "IMG_2002.HEIC", "IMG_2003.HEIC", "IMG_2004.HEIC"]);

    await p.locator("#send-anyway-btn").click();
    for (const name of names) await waitRowState(p, name, "done", 30000);
    assert.equal(await p.locator("#skipped-note").isHidden(), true);
    assert.equal(await transferRow(p, "IMG_2001.HEIC").locator(".t-status").textContent(), "✓ “\u2068IMG_2001_1.HEIC\u2069” olarak kaydedildi · 300.0\u00a0KB");
    assert.deepEqual(onPc(), ["IMG_2001.HEIC", "IMG_2001_1.HEIC", "IMG_2002.HEIC", "IMG_2002_1.HEIC", "IMG_2003.HEIC", "IMG_2003_1.HEIC", "IMG_2004.HEIC"]);
    await p.locator("#clear-btn").click();
  } finally {
    await p.context().close();
  }
});

test("names: right-to-left ones whole and isolated, left-to-right ones wrapped only where a word does not fit and without gaps, the history's names at 375 px beside “bu cihaz”, 200 % zoom and 150 % text without overlap or sideways scroll", async () => {
  for (const size of [{ width: 375, height: 667 }, { width: 188, height: 333 }, { width: 320, height: 568 }]) {
    const p = await phonePage(program.url, { size, scale: 375 / size.width * 2 });
    try {
      const names = [...RTL_NAMES, `${size.width}_🎉 Doğum günü partisi hazırlıkları 2026.MOV`, `${size.width}_IMG_1015_7_uzun_bir_ad_Kapadokya.HEIC`, `${size.width}_🎉 Doğum günü partisi.mov`];
      const sources = names.map((name) => file(name, 200 * 1024 + name.length));
      await p.setInputFiles("#file-input", sources);
      for (const name of names) await waitRowState(p, name, "done", 30000);
      assertNameLayout(await p.evaluate(nameLayoutInPage), `chromium ${size.width}`, names.length);
      assertNameLines(await p.evaluate(nameLinesInPage), `chromium ${size.width}`, names.slice(RTL_NAMES.length), { zoomed: size.width < 320 });
      const overflow = await p.evaluate(overflowInPage);
      assert.ok(overflow.scrollWidth <= size.width, `${size.width}: the page is ${overflow.scrollWidth} px wide: ${overflow.offenders.join("; ")}`);
      assert.deepEqual(overflow.offenders, []);
      await axeClean(p, `names ${size.width}`);
      if (size.width === 375) {
        // A larger text size (the browser's, or iOS's Dynamic Type through -apple-system-body) grows the
        // names and the PC's name with it, and still nothing overlaps or reaches past the screen.
        const sizes = () => p.evaluate(() => ["#transfer-list .t-name", "#device-name", ".r-name"].map((css) => parseFloat(getComputedStyle(document.querySelector(css)).fontSize)));
        const before = await sizes();
        await p.evaluate(() => (document.documentElement.style.fontSize = "150%"));
        const after = await sizes();
        after.forEach((value, i) => assert.ok(value >= before[i] * 1.45, `text ${i} did not grow: ${before[i]} → ${value}`));
        assertNameLayout(await p.evaluate(nameLayoutInPage), "chromium 375 at 150 % text", names.length);
        assertNameLines(await p.evaluate(nameLinesInPage), "chromium 375 at 150 % text", names.slice(RTL_NAMES.length));
        assert.deepEqual((await p.evaluate(overflowInPage)).offenders, [], "150 % text: off-screen");
      }
      await p.locator("#clear-btn").click();
    } finally {
      await p.context().close();
    }
  }
});

test("the HEIC hint and the Shortcuts card only on an iPhone; the empty bars' tracks 3:1 against the card in both looks", async () => {
  for (const [userAgent, ios] of [[IPHONE, true], [ANDROID, false]]) {
    const p = await phonePage(program.url, { userAgent });
    try {
      assert.equal(await p.locator(".hint .ios-only").isVisible(), ios);
      assert.equal(await p.locator("section.shortcut").isVisible(), ios);
      assert.equal(await p.getByText("Gönderim bitene kadar bu sayfayı açık tutun.").isVisible(), true);
      if (ios) continue;
      await p.route("**/chunk/*", () => {});
      await p.setInputFiles("#file-input", [file("iz.bin", 1024)]);
      for (const scheme of ["light", "dark"]) {
        await p.emulateMedia({ colorScheme: scheme });
        const ratio = await p.evaluate(() => {
          const luminance = (css) => {
            const [r, g, b] = css.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => Number(v) / 255).map((c) => (c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4));
            return 0.2126 * r + 0.7152 * g + 0.0722 * b;
          };
          const track = luminance(getComputedStyle(document.getElementById("overall-bar")).borderTopColor);
          const card = luminance(getComputedStyle(document.getElementById("transfers")).backgroundColor);
          return (Math.max(track, card) + 0.05) / (Math.min(track, card) + 0.05);
        });
        assert.ok(ratio >= 3, `${scheme}: the track's edge is ${ratio.toFixed(2)}:1 against the card`);
      }
    } finally {
      await p.context().close();
    }
  }
});

test("the history's badge counts the files in the PC's folder, after each save, a reload and a restart of the program", async () => {
  // A folder of its own, fuller than the recent list (100) and the folder's listing (50) the history shows.
  const own = await startProgram({ settings: { play_sound: false, notifications_enabled: false } });
  try {
    fs.mkdirSync(path.join(own.saveDir, "Eski"), { recursive: true });
    for (let i = 0; i < 120; i += 1) fs.writeFileSync(path.join(own.saveDir, `IMG_${String(i).padStart(4, "0")}.JPG`), "old");
    fs.writeFileSync(path.join(own.saveDir, "Eski", "iç.jpg"), "in a folder");
    const badge = async (p, text) => {
      await p.waitForFunction((want) => document.getElementById("count-badge").textContent === want, text, { timeout: 15000 }).catch(async () => {
        throw new Error(`the badge says “${await p.locator("#count-badge").textContent()}”, not “${text}”`);
      });
      assert.equal(await p.locator("#count-badge").isVisible(), true);
    };
    const p = await phonePage(own.url, { userAgent: ANDROID });
    try {
      await badge(p, "120 dosya");
      const names = ["yeni1.jpg", "yeni2.jpg", "yeni3.jpg"];
      await p.setInputFiles("#file-input", names.map((name) => file(name, 50 * 1024)));
      for (const name of names) await waitRowState(p, name, "done", 30000);
      await badge(p, "123 dosya");
      await p.reload();
      await badge(p, "123 dosya");
      await own.halt();
      await own.launch();
      await p.reload();
      await p.locator("#live-pill.pill-live").waitFor();
      await badge(p, "123 dosya");
      for (const name of ["IMG_0000.JPG", "IMG_0001.JPG", ...names]) fs.unlinkSync(path.join(own.saveDir, name));
      await p.reload();
      await badge(p, "118 dosya");
      // A file saved from elsewhere is heard on the live channel, and counted.
      const status = await fetch(`${own.url}/api/upload?filename=baska.txt`, { method: "POST", body: "from another phone" }).then((reply) => reply.status);
      assert.equal(status, 200);
      await badge(p, "119 dosya");
      await p.locator("#lang-btn").click();
      await badge(p, "119 files");
    } finally {
      await p.context().close();
    }
  } finally {
    await own.stop();
  }
});

test("a first load asks for each thing once", async () => {
  const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, locale: "tr-TR", userAgent: ANDROID });
  try {
    const asked = [];
    context.on("request", (request) => asked.push(`${request.method()} ${request.url().replace(program.url, "")}`));
    const p = await context.newPage();
    await p.goto(program.url);
    await p.locator("#live-pill.pill-live").waitFor();
    await p.locator("#count-badge").waitFor();
    // Past the moment the list would be asked for without a live channel.
    await p.waitForTimeout(3500);
    const twice = asked.filter((each, i) => asked.indexOf(each) !== i);
    assert.deepEqual(twice, [], `asked more than once: ${asked.join(", ")}`);
    for (const each of ["GET /", "GET /api/info", "GET /api/files", "GET /api/folder"]) assert.ok(asked.includes(each), `${each} not asked: ${asked.join(", ")}`);
  } finally {
    await context.close();
  }
});

test("the page asks nothing of any other origin", () => {
  assert.deepEqual(foreign.flat(), []);
});
