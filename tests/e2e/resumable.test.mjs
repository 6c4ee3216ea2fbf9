// The page's chunked, resumable uploads in real headless Chromium against the running program: the
// network cut and restored mid-upload, a reload halfway, chunks in parallel, the page's own SHA-256 on
// plain http, and the fall-back to one raw POST.
// VYREL_URL and VYREL_SAVE_DIR name a running program (tests/integration/test_page_resumable.py sets
// them); without them the script starts its own copy of build/vyrel.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { assertNothingInProgress, assertSameBytes as assertSavedBytes, launchBrowser, programUnderTest, slowChunks, transferRow, waitPercent, waitRowState, watchOrigins, writeRandomFile } from "./support.mjs";

const MiB = 1048576;
const CHUNK = 8 * MiB;

let program = null;
let base;
let saveDir;
let browser;
let work;
const foreign = [];

// The file `name` in the save folder has exactly the bytes of `source` (by default the one made here).
function assertSameBytes(name, source = path.join(work, name)) {
  return assertSavedBytes(saveDir, name, source);
}

function copiesOf(name) {
  const { name: stem, ext } = path.parse(name);
  const pattern = new RegExp(`^${stem}(_\\d+)?${ext.replace(".", "\\.")}$`);
  return fs.readdirSync(saveDir).filter((each) => pattern.test(each));
}

// A file of `size` random bytes called `name` in the test's work folder.
function file(name, size) {
  return writeRandomFile(path.join(work, name), size);
}

async function percent(p, name) {
  return Number(await transferRow(p, name).locator('[role="progressbar"]').getAttribute("aria-valuenow"));
}

// Every chunk request the page makes, with how many were open at the most.
function watchChunks(p) {
  const seen = { puts: [], open: 0, most: 0, posts: [] };
  p.on("request", (request) => {
    const url = new URL(request.url());
    if (request.method() === "PUT" && url.pathname.includes("/chunk/")) {
      seen.puts.push(url.pathname);
      seen.open += 1;
      seen.most = Math.max(seen.most, seen.open);
    } else if (request.method() === "POST" && url.pathname === "/api/upload") {
      seen.posts.push(url.pathname + url.search);
    }
  });
  const closed = (request) => {
    if (request.method() === "PUT" && new URL(request.url()).pathname.includes("/chunk/")) seen.open -= 1;
  };
  // A chunk is over for the page once its reply came: the page sends the next one on the reply's
  // end, and Playwright may tell of that end ("requestfinished") only after the next request.
  p.on("response", (response) => closed(response.request()));
  p.on("requestfailed", closed);
  return seen;
}

async function newPage(options = {}) {
  const context = await browser.newContext({ locale: "tr-TR", ...options });
  foreign.push(watchOrigins(context, [base]));
  const p = await context.newPage();
  // A reload during an upload asks "leave the page?"; the user says yes.
  p.on("dialog", (dialog) => dialog.accept().catch(() => {}));
  await p.goto(base);
  await p.locator("#live-pill.pill-live").waitFor();
  return p;
}

before(async () => {
  ({ program, base, saveDir } = await programUnderTest());
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-resumable-"));
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await program?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test("a big file goes up as checked chunks, three at a time, hashed off the page's thread, and arrives byte for byte", async () => {
  const p = await newPage();
  try {
    const seen = watchChunks(p);
    const workers = [];
    p.on("worker", (worker) => workers.push(new URL(worker.url()).pathname));
    await slowChunks(p, 300);
    const big = file("paralel.mov", 10 * CHUNK + 12345);
    await p.setInputFiles("#file-input", [big]);
    await waitRowState(p, "paralel.mov", "done");
    await assertSameBytes("paralel.mov");
    assert.equal(seen.most, 3, "chunks on their way at once");
    assert.ok(workers.includes("/static/hash_worker.js"), `workers started: ${JSON.stringify(workers)}`);
    assert.equal(new Set(seen.puts).size, 11);
    assert.deepEqual(seen.posts, []);
    assert.match(await transferRow(p, "paralel.mov").locator(".t-status").textContent(), /^✓ Kaydedildi/);
    await assertNothingInProgress(saveDir);
    assert.equal(await p.evaluate(() => localStorage.getItem("vyrel.uploads")), "{}");
  } finally {
    await p.context().close();
  }
});

test("the network cut mid-upload (setOffline) and restored: the upload carries on where it stopped", async () => {
  const p = await newPage();
  try {
    const seen = watchChunks(p);
    const name = "kesinti.mov";
    const source = file(name, 12 * CHUNK + 99);
    const restore = await slowChunks(p, 600);
    await p.setInputFiles("#file-input", [source]);
    await waitPercent(p, name, 30);
    await p.context().setOffline(true);
    await waitRowState(p, name, "waiting", 20000);
    assert.match(await transferRow(p, name).locator(".t-status").textContent(), /^Bağlantı bekleniyor… /);
    const stoppedAt = await percent(p, name);
    // The cut lasts until the page has tried again and failed (the behaviour under test: an outage, not
    // a blip); the page must wait it out.
    const tries = new Set();
    let failedTries = 0;
    const countTry = (request) => tries.add(request);
    const countFailure = (request) => (failedTries += tries.has(request) ? 1 : 0);
    p.on("request", countTry);
    p.on("requestfailed", countFailure);
    const deadline = Date.now() + 30000;
    while (failedTries < 1) {
      assert.ok(Date.now() < deadline, "the page never tried again while the network was cut");
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
    p.off("request", countTry);
    p.off("requestfailed", countFailure);
    const putsBefore = new Set(seen.puts).size;
    await p.context().setOffline(false);
    await restore();
    await waitRowState(p, name, "done");
    await assertSameBytes(name);
    assert.deepEqual(copiesOf(name), [name]);
    assert.ok(stoppedAt >= 30, `the bar held ${stoppedAt} % while offline`);
    // Only what was missing went again: fewer requests than starting over would take.
    assert.ok(seen.puts.length < putsBefore + 13, `${seen.puts.length} chunk requests in all`);
  } finally {
    await p.context().close();
  }
});

test("a reload halfway keeps the queue; picking the file again resumes it", async () => {
  const p = await newPage();
  try {
    const name = "yeniden.mov";
    const source = file(name, 8 * CHUNK);
    const restore = await slowChunks(p, 600);
    await p.setInputFiles("#file-input", [source]);
    await waitPercent(p, name, 30);
    await p.reload();
    await restore();
    await p.locator("#live-pill.pill-live").waitFor();
    await waitRowState(p, name, "detached", 10000);
    assert.match(await transferRow(p, name).locator(".t-status").textContent(), /^Duraklatıldı: devam etmek için dosyayı yeniden seçin/);
    const kept = await percent(p, name);
    assert.ok(kept > 0, "the kept transfer shows what the PC already has");

    const seen = watchChunks(p);
    await p.setInputFiles("#file-input", [source]);
    await waitRowState(p, name, "done");
    await assertSameBytes(name);
    assert.deepEqual(copiesOf(name), [name]);
    assert.equal(await p.locator(".transfer").count(), 1);
    assert.ok(new Set(seen.puts).size < 8, `resumed with ${new Set(seen.puts).size} of 8 chunks`);
  } finally {
    await p.context().close();
  }
});

test("a kept transfer can be dropped: the PC removes its partial file", async () => {
  const p = await newPage();
  try {
    const name = "vazgec.bin";
    const source = file(name, 4 * CHUNK);
    const restore = await slowChunks(p, 600);
    await p.setInputFiles("#file-input", [source]);
    await waitPercent(p, name, 20);
    await p.reload();
    await restore();
    await waitRowState(p, name, "detached", 10000);
    await transferRow(p, name).getByRole("button", { name: `Vazgeç: ${name}` }).click();
    await transferRow(p, name).waitFor({ state: "detached" });
    await p.waitForFunction(() => localStorage.getItem("vyrel.uploads") === "{}");
    const deadline = Date.now() + 5000;
    while (fs.readdirSync(saveDir).some((each) => each.startsWith(".vazgec")) && Date.now() < deadline) {
      await new Promise((resolve) => setTimeout(resolve, 100));
    }
    assert.deepEqual(fs.readdirSync(saveDir).filter((each) => each.startsWith(".vazgec")), []);
    assert.deepEqual(copiesOf(name), []);
  } finally {
    await p.context().close();
  }
});

test("on plain http without the browser's digest the page hashes the chunks itself", async () => {
  const context = await browser.newContext({ locale: "tr-TR" });
  foreign.push(watchOrigins(context, [base]));
  await context.addInitScript(() => {
    Object.defineProperty(window.crypto, "subtle", { value: undefined, configurable: true });
  });
  const p = await context.newPage();
  try {
    await p.goto(base);
    await p.locator("#live-pill.pill-live").waitFor();
    assert.equal(await p.evaluate(() => window.crypto.subtle), undefined);
    const name = "elle-ozet.bin";
    file(name, 2 * CHUNK + 777);
    await p.setInputFiles("#file-input", [path.join(work, name)]);
    await waitRowState(p, name, "done");
    await assertSameBytes(name);
  } finally {
    await context.close();
  }
});

test("a PC without the chunked route gets the file as one raw POST", async () => {
  const p = await newPage();
  try {
    await p.route("**/api/upload/session", (route) => route.fulfill({ status: 404, contentType: "application/json", body: '{"detail":"Not Found"}' }));
    const seen = watchChunks(p);
    const name = "eski-pc.jpg";
    file(name, 3 * MiB);
    await p.setInputFiles("#file-input", [path.join(work, name)]);
    await waitRowState(p, name, "done");
    await assertSameBytes(name);
    assert.equal(seen.puts.length, 0);
    assert.deepEqual(seen.posts, [`/api/upload?filename=${name}`]);
  } finally {
    await p.context().close();
  }
});

test("the page asks nothing of any other origin", () => {
  assert.deepEqual(foreign.flat(), []);
});
