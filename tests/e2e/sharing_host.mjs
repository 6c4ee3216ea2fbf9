// The window's stand-in for the browser tests of the outbox and the texts: tests/tools/sharing_host.cpp
// (VYREL_SHARING_HOST, else the build's) over a private app folder with a copy of the page, driven line
// by line as the window would drive the program.
import { spawn } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createInterface } from "node:readline";
import { ROOT } from "./support.mjs";

const HOST_BIN = process.env.VYREL_SHARING_HOST || path.join(ROOT, "build", "tests", "vyrel_sharing_host");

// Started in `work`; ask(command) gives the host's answer to one command (offer PATH, remove ID,
// say TEXT, texts).
export async function startSharingHost(work) {
  const app = path.join(work, "app-folder");
  fs.mkdirSync(app);
  fs.cpSync(path.join(ROOT, "app"), path.join(app, "app"), { recursive: true });
  fs.writeFileSync(path.join(app, "vyrel_settings.json"), JSON.stringify({ play_sound: false, notifications_enabled: false }));
  const child = spawn(HOST_BIN, [app, path.join(work, "home")], {
    env: { ...process.env, DBUS_SYSTEM_BUS_ADDRESS: `unix:path=${path.join(work, "no-bus")}` },
    stdio: ["pipe", "pipe", "ignore"],
  });
  const answers = [];
  const waiting = [];
  createInterface({ input: child.stdout }).on("line", (line) => {
    if (!line.startsWith("{")) return;  // the program's console lines
    const answer = JSON.parse(line);
    if (waiting.length) waiting.shift()(answer);
    else answers.push(answer);
  });
  const next = () => (answers.length ? Promise.resolve(answers.shift()) : new Promise((resolve) => waiting.push(resolve)));
  const { port } = await next();
  return {
    port,
    ask(command) {
      child.stdin.write(command + "\n");
      return next();
    },
    async stop() {
      child.stdin.end();
      if (child.exitCode === null) await new Promise((resolve) => child.once("exit", resolve));
    },
  };
}
