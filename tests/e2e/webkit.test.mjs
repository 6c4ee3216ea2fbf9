// The page as a phone user meets it in WebKit (WebKitGTK's MiniBrowser through WebKitWebDriver), at
// 375×667 and 390×844, opened by the PC's .local name (not a secure context), light and dark: nothing
// off-screen with long Turkish names, the progress in view right after picking, a neutral cancel, a
// reload that pauses and a pick that resumes byte for byte, axe-core and touch targets in each state.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import {
  AXE_SOURCE, LONG_NAMES, PHONE_SIZES, PRIMARY_CONTROLS, RTL_NAMES, assertNameLayout, assertNameLines, axeInPage, nameLayoutInPage, nameLinesInPage, overflowInPage, progressInViewInPage, rowNamesInPage,
  targetsInPage, transitionsSettledInPage,
} from "./phone_checks.mjs";
import { LAN_HOST, assertSameBytes, startProgram, writeRandomFile } from "./support.mjs";
import { startWebKitRig, webkitMissing } from "./webkit.mjs";

const MiB = 1048576;
const HOST = LAN_HOST;
const missing = webkitMissing();

let program;
let origin;
let work;
const axeCounts = {};

// The state of the row of `name` once it has ended (saved, failed or cancelled), else nothing.
function endedState(name) {
  const state = [...document.querySelectorAll(".transfer")].find((row) => row.querySelector(".t-name").textContent === name)?.dataset.state;
  return ["done", "failed", "cancelled"].includes(state) ? state : null;
}

async function checkState(s, size, scheme, state) {
  const label = `webkit ${size.width}×${size.height} ${state} ${scheme}`;
  await s.run(transitionsSettledInPage);
  const overflow = await s.run(overflowInPage);
  assert.ok(overflow.scrollWidth <= size.width, `${label}: the page is ${overflow.scrollWidth} px wide: ${overflow.offenders.join("; ")}`);
  assert.deepEqual(overflow.offenders, [], `${label}: off-screen`);
  const targets = await s.run(targetsInPage, PRIMARY_CONTROLS);
  assert.deepEqual(targets.small, [], `${label}: controls under 44×44`);
  if (!(await s.run(() => Boolean(window.axe)))) await s.run(`${AXE_SOURCE}\n;return true;`);
  const violations = await s.run(axeInPage);
  axeCounts[label] = violations.length;
  assert.deepEqual(violations, [], `${label}: axe-core`);
}

before(async () => {
  if (missing) return;
  program = await startProgram({ settings: { play_sound: false, notifications_enabled: false, device_name: "ÇALIŞMA-ODASI-BİLGİSAYARI-ŞÜKRÜ" } });
  origin = `http://${HOST}:${program.port}`;
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-webkit-"));
});

after(async () => {
  await program?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
  if (Object.keys(axeCounts).length) console.log(`# axe-core serious+critical per state: ${JSON.stringify(axeCounts)}`);
});

for (const size of PHONE_SIZES) {
  test(`WebKit ${size.width}×${size.height}: long names, progress in view, a neutral cancel, a reload that pauses and a pick that resumes`, { skip: missing || false }, async () => {
    const rig = await startWebKitRig(HOST, size);
    try {
      for (const scheme of ["light", "dark"]) {
        const s = await rig.session({ dark: scheme === "dark" });
        try {
        await s.goto(origin);
        const shown = await s.setViewport(size);
        assert.equal(shown.width, size.width, "the viewport's width");
        assert.ok(Math.abs(shown.height - size.height) <= 1, `the viewport's height: ${shown.height}`);
        await s.waitFor(() => document.querySelector("#live-pill.pill-live"));
        assert.equal(await s.run(() => window.isSecureContext), false);
        assert.equal(await s.run(() => matchMedia("(prefers-color-scheme: dark)").matches), scheme === "dark");
        await s.run(() => localStorage.removeItem("vyrel.uploads"));
        await checkState(s, size, scheme, "loaded");

        const tag = `${scheme}${size.width}`;
        const names = LONG_NAMES.map((name) => `${tag}_${name}`);
        // Big enough to be caught midway on loopback: the page hashes every chunk itself here.
        const files = names.map((name, i) => {
          const target = path.join(work, name);
          writeRandomFile(target, i === 0 ? 160 * MiB : (2 + i) * MiB);
          return target;
        });
        await s.pickFiles(files);
        await s.waitFor(progressInViewInPage, [], 2500, "the progress in view");
        const rows = await s.run(rowNamesInPage);
        for (const row of rows) assert.ok(row.tailShown, `the end of a name is cut off: ${JSON.stringify(row)}`);
        assert.equal(new Set(rows.map((row) => row.tail)).size, 3);
        await checkState(s, size, scheme, "sending");

        // Cancel the big one: a calm state of its own; the others are saved.
        await s.run((name) => [...document.querySelectorAll(".transfer")].find((row) => row.querySelector(".t-name").textContent === name).querySelector(".t-action").click(), names[0]);
        assert.equal(await s.waitFor(endedState, [names[0]], 10000, "the cancel's end"), "cancelled");
        await s.waitFor((n) => [...document.querySelectorAll('.transfer[data-state="done"]')].length === 2, [null], 60000, "two saved");
        assert.equal(await s.run(() => document.getElementById("overall-text").textContent), "✓ 2 dosya bilgisayara kaydedildi · 1 dosya iptal edildi");
        await checkState(s, size, scheme, "cancelled");
        for (const name of names.slice(1)) await assertSameBytes(program.saveDir, name, path.join(work, name));
        await s.run(() => document.getElementById("clear-btn").click());

        // Send the big one again, reload midway: the row is paused; picking the file resumes it.
        await s.pickFiles([files[0]]);
        await s.waitFor((n) => {
          const bar = document.querySelector(`.transfer [aria-label="${n}"]`);
          return bar && Number(bar.getAttribute("aria-valuenow")) >= 5;
        }, [names[0]], 60000, "the big file midway");
        await s.refresh();
        await s.waitFor((n) => document.querySelector('.transfer[data-state="detached"]'), [null], 15000, "the paused row");
        assert.equal(await s.run(() => document.getElementById("transfers-title").textContent), "Yarıda kaldı");
        await checkState(s, size, scheme, "paused");
        await s.pickFiles([files[0]]);
        await s.waitFor(() => document.querySelector('.transfer[data-state="done"]'), [], 120000, "the resumed file saved");
        assert.equal(await s.run(() => document.querySelectorAll(".transfer").length), 1);
        await assertSameBytes(program.saveDir, names[0], files[0]);
        fs.writeFileSync(path.join(work, `${tag}.png`), await s.screenshot());
        for (const name of names) fs.rmSync(path.join(work, name));
        } finally {
          await s.close();
        }
      }
    } finally {
      await rig.stop();
    }
  });
}

// 375 px, 320 px, and 375 px at 200 % zoom (188 CSS px): names in right-to-left scripts, an emoji
// name and a long one, in their rows and in the history beside "bu cihaz".
test("WebKit: right-to-left and emoji names whole and isolated at 375 px, 320 px and 200 % zoom", { skip: missing || false }, async () => {
  for (const size of [{ width: 375, height: 667 }, { width: 320, height: 568 }, { width: 188, height: 333 }]) {
    const rig = await startWebKitRig(HOST, size);
    try {
      const s = await rig.session();
      try {
        await s.goto(origin);
        await s.setViewport(size);
        await s.waitFor(() => document.querySelector("#live-pill.pill-live"));
        const names = [...RTL_NAMES, `wk${size.width}_🎉 Doğum günü partisi hazırlıkları 2026.MOV`, `wk${size.width}_IMG_1015_7_uzun_bir_ad_Kapadokya.HEIC`, `wk${size.width}_🎉 Doğum günü partisi.mov`];
        fs.mkdirSync(path.join(work, `${size.width}`), { recursive: true });
        const files = names.map((name) => writeRandomFile(path.join(work, `${size.width}`, name), 100 * 1024 + name.length));
        await s.pickFiles(files);
        await s.waitFor((n) => document.querySelectorAll('.transfer[data-state="done"]').length === n, [names.length], 60000, "every name saved");
        assertNameLayout(await s.run(nameLayoutInPage), `webkit ${size.width}`, names.length);
        assertNameLines(await s.run(nameLinesInPage), `webkit ${size.width}`, names.slice(RTL_NAMES.length), { zoomed: size.width < 320 });
        await checkState(s, size, "light", `names ${size.width}`);
        await s.run(() => document.getElementById("clear-btn").click());
      } finally {
        await s.close();
      }
    } finally {
      await rig.stop();
    }
  }
});
