// Regenerates the page's screenshots in docs/screenshots/: a phone (390×844) and a desktop
// browser, each in the light and the dark look, with files on their way and a received list.
// Run: `make screenshots`, or `node tests/e2e/screenshots.mjs` after a build.
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, ROOT, startProgram, watchOrigins, writeRandomFile } from "./support.mjs";

const OUT = path.join(ROOT, "docs", "screenshots");
const VIEWS = {
  phone: { viewport: { width: 390, height: 844 }, deviceScaleFactor: 2, isMobile: true, hasTouch: true, fullPage: true },
  desktop: { viewport: { width: 1280, height: 860 }, deviceScaleFactor: 1, isMobile: false, hasTouch: false, fullPage: false },
};
// What "other devices" sent before the page opened.
const EARLIER = [
  ["Fatura_Mart.pdf", 184_320, "application/pdf"],
  ["Sunum son hali.key", 5_400_000, ""],
  ["IMG_4390.HEIC", 2_310_000, "image/heic"],
];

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
    await page.setInputFiles("#file-input", [
      path.join(work, "IMG_4501.MOV"),
      path.join(work, "IMG_4502.HEIC"),
      path.join(work, "Notlar.txt"),
    ]);
    await page.locator('.transfer[data-state="done"]').first().waitFor();
    await page.waitForTimeout(1800);
    if (view === "phone") await page.locator("details.download-alt summary").click();
    const file = path.join(OUT, `${view}-${scheme}.png`);
    await page.screenshot({ path: file, fullPage, animations: "disabled", caret: "hide" });
    if (foreign.length) throw new Error(`the page reached outside its origin: ${foreign.join(", ")}`);
    console.log(`wrote ${path.relative(ROOT, file)}`);
    await context.close();
  } finally {
    await program.stop();
  }
}

const work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-shots-"));
try {
  writeRandomFile(path.join(work, "IMG_4501.MOV"), 60 * 1048576);
  writeRandomFile(path.join(work, "IMG_4502.HEIC"), 30 * 1048576);
  fs.writeFileSync(path.join(work, "Notlar.txt"), "Alışveriş: süt, ekmek, peynir\n");
  fs.mkdirSync(OUT, { recursive: true });
  const browser = await launchBrowser();
  try {
    for (const view of Object.keys(VIEWS)) {
      for (const scheme of ["light", "dark"]) await shoot(browser, view, scheme, work);
    }
  } finally {
    await browser.close();
  }
} finally {
  fs.rmSync(work, { recursive: true, force: true });
}
