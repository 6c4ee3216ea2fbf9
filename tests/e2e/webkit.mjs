// WebKit (WebKitGTK's MiniBrowser, the engine family of Safari) through its W3C WebDriver server,
// driven with plain HTTP: an Xvfb display, WebKitWebDriver on a free port, sessions in the light or
// the dark look, and a host name that maps to loopback, so that the page is opened as from the LAN
// (not a secure context). The name lives in a hosts file of the rig's own, bind-mounted over
// /etc/hosts in a mount namespace that only the driver and its browsers see.
import { spawn, spawnSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { freePort } from "./support.mjs";

const DRIVER = "/usr/bin/WebKitWebDriver";
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";
const ELEMENT = "element-6066-11e4-a52e-4f735466cecf";
const HOSTS = "/etc/hosts";

// Why WebKit cannot run here, or null when it can.
export function webkitMissing() {
  if (!fs.existsSync(DRIVER) || !fs.existsSync(MINIBROWSER)) return "webkit2gtk-driver is not installed (scripts/install-deps.sh)";
  const probe = spawnSync("unshare", ["--mount", "true"]);
  if (probe.status !== 0) return "no private mount namespace here (unshare --mount needs root), so the PC's .local name cannot be mapped to loopback for WebKit";
  return null;
}

function waitForOutput(child, pattern, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${text}`)), 15000);
    const look = (chunk) => {
      text += chunk;
      const match = text.match(pattern);
      if (match) {
        clearTimeout(timer);
        resolve(match);
      }
    };
    child.stdout?.on("data", look);
    child.stderr?.on("data", look);
    child.once("exit", (code) => reject(new Error(`${what} ended with ${code}: ${text}`)));
  });
}

// The system's hosts file plus a line for `name`, in a folder of the rig's; removed with the rig.
function privateHostsFile(name) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-webkit-"));
  const file = path.join(folder, "hosts");
  fs.writeFileSync(file, `${fs.readFileSync(HOSTS, "utf8")}\n127.0.0.1 ${name}\n`);
  return { file, remove: () => fs.rmSync(folder, { recursive: true, force: true }) };
}

// The browser's window cannot be made phone-narrow (its toolbar needs about 450 px), and there is no
// window manager for full screen; but WebKitGTK zooms its pages by GTK's font scale. So a rig for a
// phone width zooms by WINDOW_WIDTH / width, and a window WINDOW_WIDTH wide shows exactly `width`
// CSS px: the layout the phone gets.
const WINDOW_WIDTH = 480;

export async function startWebKitRig(hostName, { width }) {
  const zoom = WINDOW_WIDTH / width;
  const xvfb = spawn("Xvfb", ["-displayfd", "1", "-screen", "0", "1280x1280x24", "-nolisten", "tcp"], { stdio: ["ignore", "pipe", "ignore"] });
  const [, display] = await waitForOutput(xvfb, /(\d+)\n/, "Xvfb");
  const hosts = privateHostsFile(hostName);
  const port = await freePort();
  // The driver, and every browser it starts, sees the private hosts file; the machine's stays as it is.
  // Pages are painted on the CPU: Xvfb has no GPU, and WebKit's GPU painting threads over Mesa's
  // software GL have crashed the browser midway through a run (a segfault in swrast_dri.so).
  const env = { ...process.env, DISPLAY: `:${display}`, GDK_DPI_SCALE: String(zoom), WEBKIT_SKIA_ENABLE_CPU_RENDERING: "1" };
  const driver = spawn("unshare", ["--mount", "--", "sh", "-c", 'mount --bind "$0" /etc/hosts && exec "$@"', hosts.file, DRIVER, `--port=${port}`],
                       { env, stdio: ["ignore", "pipe", "pipe"] });
  await waitForOutput(driver, /Listening|listening|port/, "WebKitWebDriver").catch(async () => {});
  const base = `http://127.0.0.1:${port}`;
  // The driver may print nothing: wait until it answers.
  const deadline = Date.now() + 15000;
  for (;;) {
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch {}
    if (Date.now() > deadline) throw new Error("WebKitWebDriver does not answer");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return {
    async session({ dark = false } = {}) {
      const args = ["--automation", ...(dark ? ["--dark-mode"] : [])];
      const reply = await call(base, "POST", "/session", {
        capabilities: { alwaysMatch: { browserName: "MiniBrowser", "webkitgtk:browserOptions": { binary: MINIBROWSER, args } } },
      });
      return new WebKitSession(base, reply.sessionId, zoom);
    },
    async stop() {
      driver.kill("SIGTERM");
      xvfb.kill("SIGTERM");
      hosts.remove();
    },
  };
}

// Longer than any command of ours takes, even in a sanitizer build on a busy machine: past it the
// browser is taken for hung, and the test fails saying which command it was.
const COMMAND_TIMEOUT_MS = 120000;

async function call(base, method, route, body) {
  let reply;
  try {
    reply = await fetch(`${base}${route}`, {
      method,
      headers: body ? { "Content-Type": "application/json" } : {},
      body: body ? JSON.stringify(body) : undefined,
      signal: AbortSignal.timeout(COMMAND_TIMEOUT_MS),
    });
  } catch (error) {
    if (error.name === "TimeoutError") throw new Error(`${method} ${route}: no answer from WebKitWebDriver in ${COMMAND_TIMEOUT_MS / 1000} s`);
    throw error;
  }
  const json = await reply.json();
  if (!reply.ok) throw new DriverError(`${method} ${route}: ${reply.status} ${JSON.stringify(json.value)}`);
  return json.value;
}

// The driver itself refused or failed a command (as opposed to the page's script throwing).
class DriverError extends Error {}

class WebKitSession {
  constructor(base, id, zoom) {
    this.base = base;
    this.id = id;
    this.zoom = zoom;
  }

  send(method, route, body) {
    return call(this.base, method, `/session/${this.id}${route}`, body);
  }

  goto(url) {
    return this.send("POST", "/url", { url });
  }

  refresh() {
    return this.send("POST", "/refresh", {});
  }

  // Runs `fn` (a function, or a source text) in the page with `args`; an async one is awaited.
  // Only plain data comes back: a DOM node is answered as true (the driver's element references are
  // not needed here, and serialising a node the page is replacing can fail).
  run(fn, ...args) {
    const source = typeof fn === "function" ? `return (${fn}).apply(null, arguments);` : fn;
    return this.send("POST", "/execute/async", {
      script: `const done = arguments[arguments.length - 1];
        Promise.resolve().then(() => (function () { ${source} }).apply(null, Array.prototype.slice.call(arguments, 0, -1)))
          .then((value) => done({ value: value instanceof Node ? true : value }), (error) => done({ error: String(error && error.stack || error) }));`,
      args,
    }).then((result) => {
      if (result && result.error) throw new Error(result.error);
      return result && result.value;
    });
  }

  // Waits until `fn` in the page returns something truthy, and returns it. A poll the driver fails
  // (it answers 500 "Could not parse script result" now and then while the page is busy) is taken as
  // "not yet"; the last such failure is reported if the deadline passes. An exception thrown by `fn`
  // itself fails at once.
  async waitFor(fn, args = [], timeoutMs = 30000, what = String(fn).slice(0, 80)) {
    const deadline = Date.now() + timeoutMs;
    let driverFailure = null;
    for (;;) {
      try {
        const value = await this.run(fn, ...args);
        if (value) return value;
      } catch (error) {
        if (!(error instanceof DriverError)) throw error;
        driverFailure = error;
      }
      if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}${driverFailure ? ` (last driver failure: ${driverFailure.message})` : ""}`);
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
  }

  // Sizes the window so that the page's viewport is `height` CSS px high (the width is the rig's).
  async setViewport({ height }) {
    let windowHeight = Math.round(height * this.zoom) + 60;
    for (let tries = 0; tries < 3; tries++) {
      await this.send("POST", "/window/rect", { x: 0, y: 0, width: WINDOW_WIDTH, height: windowHeight });
      const inner = await this.run(() => window.innerHeight);
      if (Math.abs(inner - height) <= 1) break;
      windowHeight += Math.round((height - inner) * this.zoom);
    }
    return this.run(() => ({ width: window.innerWidth, height: window.innerHeight }));
  }

  async element(css) {
    const found = await this.send("POST", "/element", { using: "css selector", value: css });
    return found[ELEMENT];
  }

  async click(css) {
    return this.send("POST", `/element/${await this.element(css)}/click`, {});
  }

  // Picks files through the page's file input, as the picker would.
  async pickFiles(paths) {
    await this.run(() => {
      document.getElementById("file-input").hidden = false;
    });
    await this.send("POST", `/element/${await this.element("#file-input")}/value`, { text: paths.join("\n") });
    await this.run(() => {
      document.getElementById("file-input").hidden = true;
    });
  }

  async screenshot() {
    return Buffer.from(await this.send("GET", "/screenshot"), "base64");
  }

  close() {
    return call(this.base, "DELETE", `/session/${this.id}`);
  }
}
