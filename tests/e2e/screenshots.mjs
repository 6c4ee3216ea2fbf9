// Regenerates the page's screenshots in docs/screenshots/, each in the light and the dark look, with
// files on their way (one with an Arabic name) and a received list: through playwright-core
// chromium-phone-* (an iPhone at 390×844, the whole page), chromium-phone320-* (320×568),
// chromium-zoom200-* (375 px at 200 % zoom: 188 CSS px), chromium-landscape-* (844×390) and
// chromium-desktop-* (1280×860), chromium-phone-both-ways-* (the both-ways card at 390 px, the
// window's side played by its stand-in, tests/tools/sharing_host.cpp); through the WebKit rig (opened by the PC's .local name, the screen
// the phone shows right after picking) webkit-phone-* (375×667), webkit-phone320-*, webkit-zoom200-*
// and webkit-landscape-*.
// Run: `make screenshots`, or `node tests/e2e/screenshots.mjs` after a build.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { transitionsSettledInPage } from "./phone_checks.mjs";
import { startSharingHost } from "./sharing_host.mjs";
import { LAN_HOST, launchBrowser, ROOT, startProgram, watchOrigins, writeRandomFile } from "./support.mjs";
import { startWebKitRig, webkitMissing } from "./webkit.mjs";

const OUT = path.join(ROOT, "docs", "screenshots");
const IPHONE = "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1";
const PHONE = { isMobile: true, hasTouch: true, userAgent: IPHONE };
const VIEWS = {
  phone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, ...PHONE, fullPage: true },
  phone320: { viewport: { width: 320, height: 568 }, deviceScaleFactor: 2, ...PHONE, fullPage: false },
  zoom200: { viewport: { width: 188, height: 333 }, deviceScaleFactor: 4, ...PHONE, fullPage: false },
  landscape: { viewport: { width: 844, height: 390 }, deviceScaleFactor: 2, ...PHONE, fullPage: false },
  desktop: { viewport: { width: 1280, height: 860 }, deviceScaleFactor: 1, isMobile: false, hasTouch: false, fullPage: false },
};
// What "other devices" sent before the page opened.
const EARLIER = [
  ["Fatura_Mart.pdf", 184_320, "application/pdf"],
  ["Sunum son hali.key", 5_400_000, ""],
  ["IMG_4390.HEIC", 2_310_000, "image/heic"],
  ["🎉 Doğum günü partisi hazırlıkları 2026.MOV", 3_600_000, "video/quicktime"],
];

// What the phone picks: a video big enough to be caught midway in either engine, a photo, a note, and
// names in Arabic and with an emoji.
const PICKED = ["IMG_4501.MOV", "IMG_4502.HEIC", "Notlar.txt", "صورة العائلة ٢٠٢٤.jpg", "🎉 Doğum günü partisi.mov"];

async function seed(url, files) {
  for (const [name, size, type] of files) {
    const headers = type ? { "Content-Type": type } : {};
    const reply = await fetch(`${url}/api/upload?filename=${encodeURIComponent(name)}`, {
      method: "POST",
      headers,
      body: Buffer.alloc(size, 7),
    });
    if (!reply.ok) throw new Error(`seed upload of ${name} failed with ${reply.status}`);
  }
}

async function shoot(browser, view, scheme, work) {
  const program = await startProgram({
    settings: { device_name: "OFIS-PC", play_sound: false, notifications_enabled: false },
  });
  try {
    const { fullPage, ...options } = VIEWS[view];
    const context = await browser.newContext({ ...options, colorScheme: scheme, locale: "tr-TR" });
    const foreign = watchOrigins(context, [program.url]);
    const page = await context.newPage();
    await page.goto(program.url);
    await page.locator("#live-pill.pill-live").waitFor();
    await seed(program.url, EARLIER);
    await page.locator(".r-item").nth(EARLIER.length - 1).waitFor();

    // Slow the browser's uploads so that the bars are caught half way.
    const cdp = await context.newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions", {
      offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 6 * 1048576,
    });
    await page.setInputFiles("#file-input", PICKED.map((name) => path.join(work, name)));
    await page.locator('.transfer[data-state="done"]').first().waitFor();
    await page.waitForTimeout(1800);
    await page.evaluate(transitionsSettledInPage);
    if (view === "phone") {
      await page.locator("details.download-alt summary").click();
      // The whole page from its top: the pinned overall line then stands in its place in the card.
      await page.evaluate(() => window.scrollTo(0, 0));
    }
    const file = path.join(OUT, `chromium-${view}-${scheme}.png`);
    await page.screenshot({ path: file, fullPage, animations: "disabled", caret: "hide" });
    if (foreign.length) throw new Error(`the page reached outside its origin: ${foreign.join(", ")}`);
    console.log(`wrote ${path.relative(ROOT, file)}`);
    await context.close();
  } finally {
    await program.stop();
  }
}

// The page's both-ways card on a phone (390 px), with the window's stand-in (sharing_host.mjs) offering
// a file and having sent two texts, one of them a link.
async function shootBothWays(browser, scheme, work) {
  const hostWork = fs.mkdtempSync(path.join(work, "both-ways-"));
  const host = await startSharingHost(hostWork);
  try {
    const offered = path.join(hostWork, "Toplantı sunumu final sürüm çok uzun bir ad.pdf");
    writeRandomFile(offered, 2_400_000);
    await host.ask(`offer ${offered}`);
    await host.ask("say Akşam 7'de buluşuyoruz, adres:");
    await host.ask("say https://example.com/çok/uzun/bir/bağlantı?x=1&y=2");
    const { fullPage, ...options } = VIEWS.phone;
    const context = await browser.newContext({ ...options, colorScheme: scheme, locale: "tr-TR" });
    const url = `http://127.0.0.1:${host.port}`;
    const foreign = watchOrigins(context, [url]);
    const page = await context.newPage();
    await page.goto(url);
    await page.locator("#live-pill.pill-live").waitFor();
    await page.locator("#pc-text-list > li").nth(1).waitFor();
    await page.locator("#offers-block .offer").first().waitFor();
    await page.evaluate(transitionsSettledInPage);
    const file = path.join(OUT, `chromium-phone-both-ways-${scheme}.png`);
    await page.locator("#shared").screenshot({ path: file, animations: "disabled", caret: "hide" });
    if (foreign.length) throw new Error(`the page reached outside its origin: ${foreign.join(", ")}`);
    console.log(`wrote ${path.relative(ROOT, file)}`);
    await context.close();
  } finally {
    await host.stop();
  }
}

const WEBKIT_VIEWS = {
  phone: { width: 375, height: 667 },
  phone320: { width: 320, height: 568 },
  zoom200: { width: 188, height: 333 },
  landscape: { width: 844, height: 390 },
};

// WebKit at a phone's size: a received list, then the files picked, shot once the small ones are saved
// and the video is on its way (the page hashes every chunk itself here, so that takes a while).
async function shootWebKit(rig, view, scheme, work) {
  const program = await startProgram({
    settings: { device_name: "OFIS-PC", play_sound: false, notifications_enabled: false },
  });
  const s = await rig.session({ dark: scheme === "dark" });
  try {
    await s.goto(`http://${LAN_HOST}:${program.port}`);
    await s.setViewport(WEBKIT_VIEWS[view]);
    await s.waitFor(() => document.querySelector("#live-pill.pill-live"));
    await seed(program.url, EARLIER);
    await s.waitFor((n) => document.querySelectorAll(".r-item").length >= n, [EARLIER.length]);
    await s.pickFiles(PICKED.map((name) => path.join(work, name)));
    await s.waitFor((n) => {
      const rows = [...document.querySelectorAll(".transfer")];
      const saved = rows.filter((row) => row.dataset.state === "done").length === n;
      const midway = rows.some((row) => row.dataset.state === "sending" && Number(row.querySelector(".bar").getAttribute("aria-valuenow")) >= 10);
      return saved && midway;
    }, [PICKED.length - 1], 120000, "every row but the video's saved, and the video midway");
    await s.run(transitionsSettledInPage);
    const file = path.join(OUT, `webkit-${view}-${scheme}.png`);
    fs.writeFileSync(file, await s.screenshot());
    console.log(`wrote ${path.relative(ROOT, file)}`);
  } finally {
    await s.close();
    await program.stop();
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-shots-"));
let webkitReason = null;
try {
  writeRandomFile(path.join(work, "IMG_4501.MOV"), 200 * 1048576);
  writeRandomFile(path.join(work, "IMG_4502.HEIC"), 30 * 1048576);
  fs.writeFileSync(path.join(work, "Notlar.txt"), "Alışveriş: süt, ekmek, peynir\n");
  writeRandomFile(path.join(work, "صورة العائلة ٢٠٢٤.jpg"), 700 * 1024);
  writeRandomFile(path.join(work, "🎉 Doğum günü partisi.mov"), 400 * 1024);
  fs.mkdirSync(OUT, { recursive: true });
  const browser = await launchBrowser();
  try {
    for (const view of Object.keys(VIEWS)) {
      for (const scheme of ["light", "dark"]) await shoot(browser, view, scheme, work);
    }
    for (const scheme of ["light", "dark"]) await shootBothWays(browser, scheme, work);
  } finally {
    await browser.close();
  }
  webkitReason = webkitMissing();
  if (!webkitReason) {
    // The rig's width is fixed when it starts: one rig per view.
    for (const [view, size] of Object.entries(WEBKIT_VIEWS)) {
      const rig = await startWebKitRig(LAN_HOST, size);
      try {
        for (const scheme of ["light", "dark"]) await shootWebKit(rig, view, scheme, work);
      } finally {
        await rig.stop();
      }
    }
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
if (webkitReason) {
  console.error(`the WebKit screenshots were not made: ${webkitReason}`);
  process.exitCode = 1;
}
