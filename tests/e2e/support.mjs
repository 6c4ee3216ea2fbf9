// Shared pieces of the browser tests: Chromium, a watch on every request the page makes,
// a TCP relay that can cut the page's connections, a private install of the program (the Linux
// build, or the Windows build under Wine), and the upload rows.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import net from "node:net";
import os from "node:os";
import path from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..", "..");
export const CHROMIUM = process.env.CHROMIUM_PATH || "/usr/bin/chromium";
const CHROMIUM_ARGS = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// The name a phone on the LAN reaches this PC by: its own host name under .local (the first label in
// lower case). The server takes it, and a page opened by it is not a secure context.
export const LAN_HOST = `${os.hostname().split(".")[0].toLowerCase()}.local`;

// What a user sees "within a second" on the page. A sanitizer build runs several times slower, beside a
// dozen other suites at once: there it is given ten.
export const LIVE_WITHIN_MS = process.env.VYREL_SANITIZE ? 10000 : 1000;

// `hostRules` maps host names to addresses (e.g. `MAP ${LAN_HOST} 127.0.0.1`): a page opened by
// such a name is not a secure context, as on a phone that reaches the PC over the LAN.
export function launchBrowser({ hostRules = "" } = {}) {
  const args = hostRules ? [...CHROMIUM_ARGS, `--host-resolver-rules=${hostRules}`] : CHROMIUM_ARGS;
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args });
}

// Records every request and WebSocket of a context whose origin is not one of `origins`.
export function watchOrigins(context, origins) {
  const allowed = new Set(origins.map((o) => new URL(o).origin));
  const foreign = [];
  const check = (url) => {
    if (url.startsWith("blob:") || url.startsWith("data:") || url === "about:blank") return;
    const parsed = new URL(url);
    const origin = parsed.protocol === "ws:" ? `http://${parsed.host}` : parsed.protocol === "wss:" ? `https://${parsed.host}` : parsed.origin;
    if (!allowed.has(origin)) foreign.push(url);
  };
  context.on("request", (request) => check(request.url()));
  context.on("page", (page) => page.on("websocket", (socket) => check(socket.url())));
  return foreign;
}

// A port nobody held a moment ago. A parallel run may take it before the program binds it, so
// startProgram tries another one then.
export function freePort() {
  return new Promise((resolve, reject) => {
    const server = net.createServer();
    server.once("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// A relay on 127.0.0.1 in front of the program. cut() breaks every open connection and refuses
// new ones until restore(): a real network drop as the page sees it. nextRefusal() resolves when
// the relay next turns a connection away.
export async function startRelay(targetPort) {
  const sockets = new Set();
  let refusing = false;
  let refusalWaiters = [];
  const server = net.createServer((client) => {
    if (refusing) {
      client.destroy();
      for (const resolve of refusalWaiters) resolve();
      refusalWaiters = [];
      return;
    }
    const upstream = net.connect(targetPort, "127.0.0.1");
    for (const socket of [client, upstream]) {
      sockets.add(socket);
      socket.on("close", () => sockets.delete(socket));
      socket.on("error", () => {});
    }
    client.pipe(upstream);
    upstream.pipe(client);
    client.on("close", () => upstream.destroy());
    upstream.on("close", () => client.destroy());
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}`,
    cut() {
      refusing = true;
      for (const socket of sockets) socket.destroy();
    },
    restore() {
      refusing = false;
    },
    nextRefusal() {
      return new Promise((resolve) => refusalWaiters.push(resolve));
    },
    close() {
      for (const socket of sockets) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

const PORT_ATTEMPTS = 20;

// How the program under test runs. The Linux build runs as it is. A `.exe` is the cross-built Windows
// program: it runs under Wine in the prefix WINEPREFIX names (tests/windows/run.sh makes a private one),
// typed into Wine's `cmd` so that it joins a console, as in a Windows console window: its lines reach
// us through that console, and a SIGINT to the process Wine runs it in arrives as Ctrl+C.
function runnerFor(exe) {
  if (!exe.endsWith(".exe")) {
    return {
      spawn: (args, options) => spawn(exe, args, options),
      interrupt: (child) => child.kill("SIGINT"),
      kill: (child) => child.kill("SIGKILL"),
      // The first start of a fresh build or folder may be slow on a busy machine.
      startMs: 15000,
      stopMs: 5000,
      env: {},
    };
  }
  assert.ok(process.env.WINEPREFIX, "WINEPREFIX must name the Wine prefix to run vyrel.exe in (tests/windows/run.sh sets it)");
  const windowsExe = toWindowsPath(exe);
  // The Linux process Wine runs the program in: its command line is the program's own.
  const programProcess = () => {
    for (const pid of fs.readdirSync("/proc")) {
      if (!/^\d+$/.test(pid)) continue;
      try {
        if (fs.readFileSync(`/proc/${pid}/cmdline`, "utf8").split("\0")[0] === windowsExe) return Number(pid);
      } catch {
        // It ended while we looked.
      }
    }
    return null;
  };
  const signal = (child, name) => {
    const pid = programProcess();
    if (pid !== null) process.kill(pid, name);
    else child.kill(name);
  };
  return {
    spawn: (args, options) => spawn("wine", ["cmd", "/c", windowsExe, ...args], options),
    interrupt: (child) => signal(child, "SIGINT"),
    kill: (child) => {
      signal(child, "SIGKILL");
      child.kill("SIGKILL");
    },
    // A new prefix takes about 10 s to start the first program; Wine's Ctrl+C takes a moment more.
    startMs: 60000,
    stopMs: 10000,
    // No Mono or Gecko installer (they would download); none of Wine's own console chatter; our UTF-8
    // arguments become the wide command line by the locale.
    env: { WINEDEBUG: "-all", WINEDLLOVERRIDES: "mscoree,mshtml=", LANG: "C.UTF-8" },
  };
}

// A Linux path as a program under Wine names it: on its Z: drive, which is the Linux root.
export function toWindowsPath(file) {
  return `Z:${path.resolve(file).replaceAll("/", "\\")}`;
}

// Starts the program on `port` and follows its console. Resolves with the child once the program
// says it listens (its start hook's line comes after the bind), with null when it ended because
// another process holds the port.
function startOnPort(runner, port, root, env) {
  const child = runner.spawn(["--headless", "--port", String(port)], { cwd: root, env, stdio: ["ignore", "pipe", "ignore"] });
  const lines = [];
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => {
      runner.kill(child);
      reject(new Error(`vyrel did not start on port ${port}: ${lines.join("\n")}`));
    }, runner.startMs);
    // Read for as long as the program runs, so that its console never blocks it.
    createInterface({ input: child.stdout }).on("line", (line) => {
      lines.push(line);
      if (line.startsWith(`[Vyrel Server] Starting on port ${port}`)) {
        clearTimeout(timer);
        resolve(child);
      }
    });
    child.once("close", (code) => {
      clearTimeout(timer);
      const taken = new RegExp(`^\\[Vyrel Server\\] Cannot listen on .*:${port}: .*address already in use`, "i");
      if (code === 1 && lines.some((line) => taken.test(line))) resolve(null);
      else reject(new Error(`vyrel ended early with ${code}: ${lines.join("\n")}`));
    });
  });
}

// The built program in a private folder (its settings live beside it) with its own home folder;
// `cloudflared` puts the test stand-in (tests/fixtures/fake_cloudflared, in that mode) in its bin/.
// VYREL_BIN names the program (default: build/vyrel); a `.exe` runs under Wine (runnerFor), and its
// save folder is then set in the settings, since Wine links the prefix's Downloads to whichever home
// made the prefix. halt() and launch() stop it (Ctrl+C) and start it again on the same port and
// folders, as a PC restart would.
export async function startProgram({ settings = {}, env = {}, cloudflared = null } = {}) {
  const bin = process.env.VYREL_BIN || path.join(ROOT, "build", "vyrel");
  const windows = bin.endsWith(".exe");
  const root = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-e2e-"));
  const install = path.join(root, "install");
  const home = path.join(root, "home");
  fs.mkdirSync(install);
  fs.mkdirSync(home);
  const exe = path.join(install, windows ? "vyrel.exe" : "vyrel");
  try {
    fs.linkSync(bin, exe);
  } catch {
    fs.copyFileSync(bin, exe);
    fs.chmodSync(exe, 0o755);
  }
  const runner = runnerFor(exe);
  const saveDir = windows ? path.join(root, "save") : path.join(home, "Downloads", "Vyrel");
  if (windows) settings = { save_dir: toWindowsPath(saveDir), ...settings };
  fs.cpSync(path.join(ROOT, "app"), path.join(install, "app"), { recursive: true });
  fs.writeFileSync(path.join(install, "vyrel_settings.json"), JSON.stringify(settings));
  if (cloudflared) {
    assert.ok(!windows, "the cloudflared stand-in is a Linux program");
    fs.mkdirSync(path.join(install, "bin"));
    fs.copyFileSync(path.join(ROOT, "tests", "fixtures", "fake_cloudflared"), path.join(install, "bin", "cloudflared"));
    fs.chmodSync(path.join(install, "bin", "cloudflared"), 0o755);
    fs.writeFileSync(path.join(install, "bin", "cloudflared.mode"), cloudflared);
  }
  const childEnv = { ...process.env, HOME: home, ...runner.env, ...env };
  delete childEnv.DISPLAY;
  delete childEnv.WAYLAND_DISPLAY;
  let child = null;
  let port = 0;
  for (let attempt = 0; attempt < PORT_ATTEMPTS && child === null; ++attempt) {
    port = await freePort();
    child = await startOnPort(runner, port, root, childEnv);
  }
  if (child === null) throw new Error(`every one of ${PORT_ATTEMPTS} ports was taken before vyrel could bind it`);
  const running = () => child.exitCode === null && child.signalCode === null;
  const halt = async () => {
    if (!running()) return;
    const ended = new Promise((resolve) => child.once("exit", resolve));
    runner.interrupt(child);
    await Promise.race([ended, new Promise((resolve) => setTimeout(resolve, runner.stopMs))]);
    if (running()) {
      runner.kill(child);
      await ended;
    }
  };
  const launch = async () => {
    child = await startOnPort(runner, port, root, childEnv);
    if (child === null) throw new Error(`port ${port} was taken while vyrel was stopped`);
  };
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    install,
    saveDir,
    halt,
    launch,
    async stop() {
      await halt();
      fs.rmSync(root, { recursive: true, force: true });
    },
  };
}

// Files with bytes that differ everywhere, so any lost, doubled or shifted block shows in the hash.
export function writeRandomFile(file, size) {
  const fd = fs.openSync(file, "w");
  const block = Buffer.alloc(Math.ceil(Math.min(size, 4 * 1048576) / 4) * 4 || 4);
  let left = size;
  let seed = (size ^ 0x9e3779b9) | 1;
  while (left > 0) {
    const n = Math.min(left, block.length);
    // A cheap xorshift keeps 200 MiB quick to make; the content only has to be unpredictable enough.
    for (let i = 0; i < n; i += 4) {
      seed ^= seed << 13;
      seed ^= seed >>> 17;
      seed ^= seed << 5;
      block.writeInt32LE(seed | 0, i);
    }
    fs.writeSync(fd, block, 0, n);
    left -= n;
  }
  fs.closeSync(fd);
  return file;
}

// Holds chunk requests (those whose URL `only` accepts) back `ms` each, so that an upload has a
// "midway" to act in. (DevTools' bandwidth throttling would fight with setOffline over the same
// network emulation.) The returned function lets them go at full speed again.
export async function slowChunks(p, ms, only = () => true) {
  const handler = async (route) => {
    if (only(route.request().url())) await new Promise((resolve) => setTimeout(resolve, ms));
    await route.continue().catch(() => {});
  };
  await p.route("**/chunk/*", handler);
  return () => p.unroute("**/chunk/*", handler);
}

// The page's upload row for `name` (a Playwright locator).
export function transferRow(p, name) {
  return p.locator(".transfer", { has: p.locator(".t-name", { hasText: name }) });
}

// Waits until the upload row for `name` is in `state` (its data-state).
export async function waitRowState(p, name, state, timeout = 60000) {
  await transferRow(p, name).and(p.locator(`[data-state="${state}"]`)).waitFor({ timeout });
}

// Waits until the progress bar of the row for `name` shows at least `atLeast` %.
export async function waitPercent(p, name, atLeast, timeout = 60000) {
  await p.waitForFunction(
    ([n, min]) => {
      const bar = document.querySelector(`.transfer [aria-label="${n}"]`);
      return bar && Number(bar.getAttribute("aria-valuenow")) >= min;
    },
    [name, atLeast],
    { timeout },
  );
}

// What the user sees in the save folder: its names, without the PC's work folder while nothing is in
// it (it stays a few seconds after the last save, so that a burst of saves does not make it each time).
export function savedNames(saveDir) {
  const work = path.join(saveDir, ".vyrel-work");
  const emptyWork = fs.existsSync(work) && fs.readdirSync(work).length === 0;
  return fs.readdirSync(saveDir).filter((name) => !(emptyWork && name === ".vyrel-work"));
}

// With every upload ended, nothing is left in the PC's work folder (a cancel's partial file may take a
// moment to go).
export async function assertNothingInProgress(saveDir) {
  const folder = path.join(saveDir, ".vyrel-work");
  const busy = () => fs.existsSync(folder) && fs.readdirSync(folder).length > 0;
  const deadline = Date.now() + 10000;
  while (busy() && Date.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 100));
  assert.ok(!busy(), `the work folder still holds: ${fs.existsSync(folder) ? fs.readdirSync(folder) : ""}`);
}

// SHA-256 of a file, streamed.

export function sha256File(file) {
  return new Promise((resolve, reject) => {
    const hash = createHash("sha256");
    fs.createReadStream(file).on("data", (chunk) => hash.update(chunk)).on("end", () => resolve(hash.digest("hex"))).on("error", reject);
  });
}

// The file `name` in the save folder has exactly the bytes of `source`.
export async function assertSameBytes(saveDir, name, source) {
  const saved = path.join(saveDir, name);
  assert.ok(fs.existsSync(saved), `${name} is not in the save folder`);
  assert.equal(fs.statSync(saved).size, fs.statSync(source).size, `${name}: size`);
  assert.equal(await sha256File(saved), await sha256File(source), `${name}: bytes`);
}

// The program the tests talk to: the one named by VYREL_URL and VYREL_SAVE_DIR (started by the CTest
// wrapper), else a quiet one started here. `program` is set only when it was started here.
export async function programUnderTest() {
  if (process.env.VYREL_URL) {
    const saveDir = process.env.VYREL_SAVE_DIR;
    assert.ok(saveDir, "VYREL_SAVE_DIR must name the save folder of the program at VYREL_URL");
    return { program: null, base: process.env.VYREL_URL.replace(/\/$/, ""), saveDir };
  }
  const program = await startProgram({ settings: { play_sound: false, notifications_enabled: false } });
  return { program, base: program.url, saveDir: program.saveDir };
}
