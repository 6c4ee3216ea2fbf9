// Both ways in WebKit (WebKitGTK's MiniBrowser through WebKitWebDriver, the rig of webkit.mjs), at a
// phone's width, opened by the PC's .local name (not a secure context): the PC's offer fetched by the
// page byte for byte, the PC's text shown as text with the copy fall-back, a text sent to the PC, and
// the card with nothing off-screen and no serious axe-core finding, light and dark.
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { after, before, test } from "node:test";
import { AXE_SOURCE, PHONE_SIZES, axeInPage, overflowInPage } from "./phone_checks.mjs";
import { LAN_HOST, writeRandomFile } from "./support.mjs";
import { startSharingHost } from "./sharing_host.mjs";
import { startWebKitRig, webkitMissing } from "./webkit.mjs";

const missing = webkitMissing();
let work;
let host;
let origin;

before(async () => {
  if (missing) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-both-webkit-"));
  host = await startSharingHost(work);
  origin = `http://${LAN_HOST}:${host.port}`;
});

after(async () => {
  await host?.stop();
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test("WebKit: an offer byte for byte, the PC's text as text, a text to the PC, the card on a phone's screen", { skip: missing || false }, async () => {
  const size = PHONE_SIZES[0];
  const source = path.join(work, "Ödev çözümü.bin");
  writeRandomFile(source, 300 * 1024 + 7);
  const { offered } = await host.ask(`offer ${source}`);
  const markup = "<b>kalın değil</b> & <i>eğik değil</i>";
  await host.ask(`say ${markup}`);
  const rig = await startWebKitRig(LAN_HOST, { width: size.width });
  try {
    for (const dark of [false, true]) {
      const s = await rig.session({ dark });
      try {
        await s.setViewport({ height: size.height });
        await s.goto(origin);
        await s.waitFor(() => document.querySelectorAll(".offer").length === 1 && document.querySelectorAll(".pc-text").length >= 1);
        const link = await s.run(() => document.querySelector(".offer a").getAttribute("href"));
        assert.equal(link, offered.url);
        // The bytes as the page gets them, back as base64.
        const fetched = await s.run(async (url) => {
          const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
          let text = "";
          for (let i = 0; i < bytes.length; i += 8192) text += String.fromCharCode(...bytes.subarray(i, i + 8192));
          return btoa(text);
        }, [link]);
        assert.ok(Buffer.from(fetched, "base64").equals(fs.readFileSync(source)), "the offer's bytes");
        const shown = await s.run(() => ({
          values: [...document.querySelectorAll(".pc-text textarea")].map((area) => area.value),
          markup: document.querySelectorAll(".pc-text b, .pc-text i").length,
        }));
        assert.ok(shown.values.includes(markup), `the PC's text: ${JSON.stringify(shown.values)}`);
        assert.equal(shown.markup, 0, "the text was read as markup");
        // The copy's fall-back (no clipboard API here): copied, or the field selected for the visitor.
        const copy = await s.run(() => {
          document.querySelector(".pc-text .btn").click();
          return new Promise((resolve) => setTimeout(() => resolve(document.querySelector(".pc-text .btn").textContent), 200));
        });
        assert.match(copy, /Kopyalandı|Seçildi/);

        const overflow = await s.run(overflowInPage);
        assert.deepEqual(overflow.offenders, [], `off-screen (${dark ? "dark" : "light"})`);
        if (!(await s.run(() => Boolean(window.axe)))) await s.run(`${AXE_SOURCE}\n;return true;`);
        assert.deepEqual(await s.run(axeInPage), [], `axe-core (${dark ? "dark" : "light"})`);

        const text = `webkit ${dark ? "koyu" : "açık"} 🌙`;
        await s.run((value) => {
          document.querySelector("#text-input").value = value;
          document.querySelector("#text-send-btn").click();
        }, [text]);
        await s.waitFor(() => /gönderildi/.test(document.querySelector("#text-status").textContent));
        const { received } = await host.ask("texts");
        assert.equal(received[0].text, text);
      } finally {
        await s.close();
      }
    }
  } finally {
    await rig.stop();
  }
});
