// What the page costs a phone on a weak link: Chromium with DevTools' "Fast 3G" (562.5 ms latency,
// 180 KB/s down, 84 KB/s up) opens the page of a freshly started program, then opens it again in the
// same browser (a repeat visit). Reported: the requests made (and any made twice), the bytes on the
// wire, when the pick button works (every module has run: DOMContentLoaded) and when the pill says
// the PC is there. `--app DIR` serves another app folder (an older page, for a comparison).
//   node bench/page_load.mjs [--runs 5] [--app DIR]
import { spawn } from "node:child_process";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "../tests/e2e/node_modules/playwright-core/index.mjs";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const option = (name, fallback) => (args.includes(name) ? args[args.indexOf(name) + 1] : fallback);
const RUNS = Number(option("--runs", 5));
const APP = path.resolve(option("--app", path.join(ROOT, "app")));
const BIN = process.env.VYREL_BIN || path.join(ROOT, "build", "vyrel");
const FAST_3G = { offline: false, latency: 562.5, downloadThroughput: 180000, uploadThroughput: 84375 };

function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer().listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

async function startVyrel() {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-pageload-"));
  fs.mkdirSync(path.join(root, "home"));
  fs.copyFileSync(BIN, path.join(root, "vyrel"));
  fs.chmodSync(path.join(root, "vyrel"), 0o755);
  fs.cpSync(APP, path.join(root, "app"), { recursive: true });
  fs.writeFileSync(path.join(root, "vyrel_settings.json"), '{"play_sound": false, "notifications_enabled": false}');
  const env = { ...process.env, HOME: path.join(root, "home") };
  delete env.DISPLAY;
  let child;
  let port;
  // A port free a moment ago may be taken by the time the program binds it: then another one.
  for (let attempt = 0; !child; attempt++) {
    port = await freePort();
    const started = spawn(path.join(root, "vyrel"), ["--headless", "--port", String(port)], { cwd: root, env, stdio: ["ignore", "pipe", "ignore"] });
    const lines = [];
    const up = await new Promise((resolve) => {
      createInterface({ input: started.stdout }).on("line", (line) => {
        lines.push(line);
        if (line.startsWith("[Vyrel Server] Starting on port")) resolve(true);
      });
      started.once("exit", () => resolve(false));
    });
    if (up) child = started;
    else if (attempt >= 10) throw new Error(`vyrel did not start: ${lines.join("\n")}`);
  }
  return {
    url: `http://127.0.0.1:${port}`,
    stop() {
      child.kill("SIGINT");
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// One visit of `url` in `page` under Fast 3G: its requests, bytes and times.
async function visit(page, cdp, url) {
  const requests = [];
  let bytes = 0;
  const onRequest = (event) => requests.push(`${event.request.method} ${new URL(event.request.url).pathname}`);
  const onFinished = (event) => (bytes += event.encodedDataLength);
  cdp.on("Network.requestWillBeSent", onRequest);
  cdp.on("Network.loadingFinished", onFinished);
  await page.goto(url, { waitUntil: "domcontentloaded" });
  await page.locator("#live-pill.pill-live").waitFor({ timeout: 60000 });
  const live = await page.evaluate(() => performance.now());
  const timing = await page.evaluate(() => performance.getEntriesByType("navigation")[0].domContentLoadedEventEnd);
  // What the page asks for once it has started (the list of files, a late icon) is counted too.
  await page.waitForTimeout(3000);
  cdp.off("Network.requestWillBeSent", onRequest);
  cdp.off("Network.loadingFinished", onFinished);
  const twice = requests.filter((each, i) => requests.indexOf(each) !== i);
  return { requests: requests.length, twice, bytes, pickMs: timing, liveMs: live };
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function main() {
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM_PATH || "/usr/bin/chromium", headless: true, args: ["--disable-quic", "--disable-background-networking"] });
  const results = { first: [], repeat: [] };
  try {
    for (let run = 0; run < RUNS; run++) {
      const vyrel = await startVyrel();
      const context = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true });
      try {
        const page = await context.newPage();
        const cdp = await context.newCDPSession(page);
        await cdp.send("Network.enable");
        await cdp.send("Network.emulateNetworkConditions", FAST_3G);
        results.first.push(await visit(page, cdp, vyrel.url));
        results.repeat.push(await visit(page, cdp, vyrel.url));
      } finally {
        await context.close();
        vyrel.stop();
      }
    }
  } finally {
    await browser.close();
  }
  console.log(`Fast 3G, ${RUNS} runs, medians; app folder ${path.relative(ROOT, APP) || "."}\n`);
  console.log("| visit | requests | made twice | on the wire | pick button works | pill green |");
  console.log("|---|---:|---|---:|---:|---:|");
  for (const [name, list] of Object.entries(results)) {
    const twice = [...new Set(list.flatMap((each) => each.twice))].join(", ") || "none";
    console.log(`| ${name} | ${median(list.map((each) => each.requests))} | ${twice} | ${(median(list.map((each) => each.bytes)) / 1024).toFixed(1)} KB | ${(median(list.map((each) => each.pickMs)) / 1000).toFixed(2)} s | ${(median(list.map((each) => each.liveMs)) / 1000).toFixed(2)} s |`);
  }
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
