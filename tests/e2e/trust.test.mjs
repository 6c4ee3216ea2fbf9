// Who may drive the PC, seen from real Chromium: a foreign page on another loopback origin tries every
// request a web page can make without asking, a rebound name tries to read, and neither gets anywhere;
// the program's own page still uploads, lists, toggles and opens; through the tunnel's name the page
// sends files but shows neither the tunnel switch nor the folder button.
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { chromium } from "playwright-core";
import { CHROMIUM, launchBrowser, savedNames, startProgram } from "./support.mjs";

const TUNNEL_ORIGIN = "https://some-words-here.trycloudflare.com";
let program;
let browser;
let work;
let opened;
let runs;
let attacker;
let attackerUrl;

// Every request a page may send to another origin without a preflight, and a WebSocket, each noted
// in window.outcome as it ends.
function attackPage(target) {
  return `<!doctype html><meta charset="utf-8"><title>Fatura</title><script>
  const target = ${JSON.stringify(target)};
  const outcome = {};
  window.outcome = outcome;
  const note = (name, promise) => promise.then((r) => (outcome[name] = r ? r.type || "sent" : "sent"),
                                              (e) => (outcome[name] = "error " + e));
  const plain = { method: "POST", mode: "no-cors", headers: { "Content-Type": "text/plain" }, body: "x" };
  note("toggle", fetch(target + "/api/tunnel/toggle", plain));
  note("open", fetch(target + "/api/open-folder", plain));
  const form = new FormData();
  form.append("file", new Blob(["#!/bin/sh\\nrm -rf ~\\n"]), "update.sh");
  form.append("file", new Blob(["<script>steal()<\\/script>"]), "Fatura_2026.pdf.html");
  note("upload", fetch(target + "/api/upload", { method: "POST", mode: "no-cors", body: form }));
  note("raw", fetch(target + "/api/upload?filename=raw.txt", plain));
  note("session", fetch(target + "/api/upload/session",
    { ...plain, body: JSON.stringify({ name: "r0", size: 1048576 }) }));
  note("read", fetch(target + "/api/info").then((r) => r.json()));
  const socket = new WebSocket(target.replace("http", "ws") + "/ws");
  outcome.messages = [];
  socket.onmessage = (m) => outcome.messages.push(m.data);
  socket.onopen = () => (outcome.ws = "open");
  socket.onclose = () => (outcome.ws = outcome.ws || "closed");
  </script>`;
}

// Our page in a nearly invisible frame over a bait button: one real click on the bait would land on
// whatever of ours lies beneath it.
function framingPage(target) {
  return `<!doctype html><meta charset="utf-8"><title>Kazandınız</title>
  <button style="position:absolute;top:0;left:0;width:100vw;height:100vh">Ödülü al</button>
  <iframe id="victim" src="${target}/" style="position:absolute;top:0;left:0;width:100vw;height:100vh;opacity:0.01;border:0"></iframe>`;
}

function listSaveDir() {
  return fs.existsSync(program.saveDir) ? savedNames(program.saveDir).sort() : [];
}

async function waitFor(predicate, what, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (!predicate()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((resolve) => setTimeout(resolve, 50));
  }
}

before(async () => {
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-trust-"));
  opened = path.join(work, "opened.txt");
  const fakeBin = path.join(work, "bin");
  fs.mkdirSync(fakeBin);
  fs.writeFileSync(path.join(fakeBin, "xdg-open"), `#!/bin/sh\nprintf "%s\\n" "$@" >> "${opened}"\n`, { mode: 0o755 });
  program = await startProgram({
    settings: { play_sound: false, notifications_enabled: false },
    env: { PATH: `${fakeBin}:${process.env.PATH}` },
    cloudflared: "url",
  });
  runs = path.join(program.install, "bin", "cloudflared.runs");
  attacker = http.createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(request.url === "/frame" ? framingPage(program.url) : attackPage(program.url));
  });
  await new Promise((resolve) => attacker.listen(0, "127.0.0.1", resolve));
  attackerUrl = `http://127.0.0.1:${attacker.address().port}/`;
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  attacker?.close();
  await program?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test("a page on another origin can neither change anything nor read anything", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(attackerUrl);
  const keys = ["toggle", "open", "upload", "raw", "session", "read", "ws"];
  await page.waitForFunction((names) => names.every((name) => name in window.outcome), keys, { timeout: 15000 });
  const outcome = await page.evaluate(() => window.outcome);
  assert.match(outcome.read, /^error/, "the foreign page read /api/info");
  assert.equal(outcome.ws, "closed", "the WebSocket opened for a foreign page");
  assert.deepEqual(outcome.messages, []);
  // The requests themselves went out (no-cors sends them); the server refused each before acting.
  assert.deepEqual(listSaveDir(), []);
  assert.ok(!fs.existsSync(opened), "the folder was opened");
  assert.ok(!fs.existsSync(runs), "the tunnel was started");
  await context.close();
});

test("a page on another origin cannot frame ours, so no click lands on it", async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  const refusals = [];
  page.on("console", (message) => refusals.push(message.text()));
  await page.goto(`${attackerUrl}frame`);
  await page.locator("#victim").waitFor();
  // Chromium shows its own error page in the frame and tells why on the framing page's console.
  await waitFor(() => refusals.some((text) => text.includes("frame-ancestors")), "the frame's refusal");
  const frame = page.frames().find((f) => f !== page.mainFrame());
  assert.notEqual(frame.url(), `${program.url}/`, "our page loaded inside the foreign frame");
  assert.equal(await frame.locator("#tunnel-switch").count(), 0, "our page's controls are inside the frame");
  // Clicks all over the frame reach nothing of ours.
  for (const [x, y] of [[40, 40], [200, 300], [400, 500], [640, 200]]) await page.mouse.click(x, y);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(!fs.existsSync(runs), "the tunnel was started");
  assert.ok(!fs.existsSync(opened), "the folder was opened");
  await context.close();
});

test("a name rebound to this PC gets no page and no data", async () => {
  const rebound = await launchBrowserWithRule(`MAP rebind.example 127.0.0.1`);
  try {
    const page = await rebound.newPage();
    const response = await page.goto(`http://rebind.example:${program.port}/`);
    assert.equal(response.status(), 421);
    const info = await page.evaluate(async () => {
      const r = await fetch("/api/info");
      return { status: r.status, body: await r.text() };
    });
    assert.equal(info.status, 421);
    assert.doesNotMatch(info.body, /save_dir|Downloads/);
  } finally {
    await rebound.close();
  }
});

test("the program's own page still uploads, lists, toggles the tunnel and opens the folder", async () => {
  const context = await browser.newContext({ locale: "tr-TR" });
  const page = await context.newPage();
  await page.goto(program.url);
  await page.locator("#live-pill.pill-live").waitFor();
  const source = path.join(work, "kendi sayfam.txt");
  fs.writeFileSync(source, "aynı kaynaktan\n");
  await page.setInputFiles("#file-input", [source]);
  await page.locator('.r-item[data-name="kendi sayfam.txt"]').waitFor();
  assert.equal(fs.readFileSync(path.join(program.saveDir, "kendi sayfam.txt"), "utf8"), "aynı kaynaktan\n");

  await page.locator("#folder-btn").click();
  await waitFor(() => fs.existsSync(opened), "the folder to open");
  assert.equal(fs.readFileSync(opened, "utf8").trim(), program.saveDir);

  await page.locator("#tunnel-switch").click();
  await waitFor(() => fs.existsSync(runs), "the tunnel to start");
  await page.locator("#tunnel-url-box:not([hidden])").waitFor();
  assert.equal(await page.locator("#tunnel-url").inputValue(), TUNNEL_ORIGIN);
  await context.close();
});

test("through the tunnel's name the page sends files but shows no tunnel switch or folder button", async () => {
  // The tunnel the previous test switched on is running. The tunnel's connector stands in: Chromium asks for the public https address, and each request
  // reaches the program with the tunnel's Host and the visitor's address, as cloudflared passes it on.
  const context = await browser.newContext({ locale: "tr-TR" });
  await context.route(`${TUNNEL_ORIGIN}/**`, async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const response = await route.fetch({
      url: `${program.url}${url.pathname}${url.search}`,
      headers: { ...request.headers(), host: new URL(TUNNEL_ORIGIN).host, "cf-connecting-ip": "203.0.113.7" },
    });
    await route.fulfill({ response });
  });
  const page = await context.newPage();
  await page.goto(`${TUNNEL_ORIGIN}/`);
  await page.locator("#device-name:not(:empty)").waitFor();
  await page.locator("#tunnel-switch[hidden]").waitFor({ state: "attached" });
  await page.locator("#folder-row[hidden]").waitFor({ state: "attached" });
  assert.equal(await page.locator("#tunnel-switch").isVisible(), false);
  assert.equal(await page.locator("#folder-btn").isVisible(), false);

  const source = path.join(work, "tünelden.jpg");
  fs.writeFileSync(source, "uzaktan gelen\n");
  await page.setInputFiles("#file-input", [source]);
  await page.locator('.transfer[data-state="done"]').first().waitFor({ timeout: 30000 });
  assert.equal(fs.readFileSync(path.join(program.saveDir, "tünelden.jpg"), "utf8"), "uzaktan gelen\n");

  const visible = await page.evaluate(async () => {
    const info = await (await fetch("/api/info")).json();
    const files = await (await fetch("/api/files")).json();
    return { saveDir: info.save_dir, paths: files.files.map((f) => f.path), names: files.files.map((f) => f.name) };
  });
  assert.equal(visible.saveDir, null);
  assert.ok(visible.names.includes("tünelden.jpg"));
  assert.ok(visible.paths.every((p) => p === null));
  await context.close();
});

// A second Chromium whose resolver maps a name as `rule` says: the rebinding attacker's DNS.
function launchBrowserWithRule(rule) {
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    args: ["--disable-gpu", "--no-first-run", `--host-resolver-rules=${rule}`],
  });
}
