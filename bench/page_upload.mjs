// One file sent by the browser page of a running Vyrel, in headless Chromium, the way a phone on the
// LAN sends it: the page is opened by the PC's own name under .local, which Chromium is told maps to
// 127.0.0.1, so the origin is not a secure context (no crypto.subtle) although the bytes go over
// loopback. The Chromium set-up is the browser tests' (tests/e2e/support.mjs).
//
//     node bench/page_upload.mjs PORT FILE [TIMEOUT_S]
//
// Prints one line of JSON: the seconds from picking the file to its row showing it saved, the CPU
// seconds (user + system) Chromium's processes used meanwhile, and what the page saw of its origin.
import fs from "node:fs";
import path from "node:path";
import { LAN_HOST, launchBrowser, waitRowState } from "../tests/e2e/support.mjs";

const CLK_TCK = 100; // USER_HZ: what /proc/PID/stat counts in on Linux

// pid and every process below it, from /proc/PID/task/TID/children.
function descendants(pid) {
  const found = [pid];
  for (let i = 0; i < found.length; ++i) {
    try {
      for (const task of fs.readdirSync(`/proc/${found[i]}/task`)) {
        const children = fs.readFileSync(`/proc/${found[i]}/task/${task}/children`, "utf8").trim();
        if (children) found.push(...children.split(/\s+/).map(Number));
      }
    } catch {
      // It ended while we looked.
    }
  }
  return found;
}

// User + system seconds of the live processes below this one (Chromium and its helpers; not this
// process, which runs Playwright's side), and of their children that ended and were waited for.
function browserCpuSeconds() {
  let ticks = 0;
  for (const pid of descendants(process.pid).slice(1)) {
    try {
      const fields = fs.readFileSync(`/proc/${pid}/stat`, "utf8").split(")").pop().trim().split(/\s+/);
      ticks += Number(fields[11]) + Number(fields[12]) + Number(fields[13]) + Number(fields[14]);
    } catch {
      // It ended while we looked.
    }
  }
  return ticks / CLK_TCK;
}

const [port, file, timeoutSeconds = "600"] = process.argv.slice(2);
if (!port || !file) {
  console.error("usage: node bench/page_upload.mjs PORT FILE [TIMEOUT_S]");
  process.exit(2);
}
const browser = await launchBrowser({ hostRules: `MAP ${LAN_HOST} 127.0.0.1` });
try {
  const page = await (await browser.newContext()).newPage();
  await page.goto(`http://${LAN_HOST}:${port}/`);
  const origin = await page.evaluate(() => ({ origin: location.origin, secure: window.isSecureContext, subtle: Boolean(globalThis.crypto?.subtle) }));
  const cpuBefore = browserCpuSeconds();
  const started = performance.now();
  await page.setInputFiles("#file-input", [file]);
  await waitRowState(page, path.basename(file), "done", Number(timeoutSeconds) * 1000);
  const seconds = (performance.now() - started) / 1000;
  console.log(JSON.stringify({ seconds, browser_cpu: browserCpuSeconds() - cpuBefore, ...origin }));
} finally {
  await browser.close();
}
