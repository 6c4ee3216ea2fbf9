// The tunnel's status on the page: the words of each status the PC names, in both languages, the
// same as the PC's own.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { test } from "node:test";
import { TUNNEL_STATUS, tunnelStatusText } from "../../app/static/js/texts.js";

// The PC's table: rows of {TunnelStatus::name, "name", "Turkish", "English"}.
function programTable() {
  const source = readFileSync(new URL("../../src/base/system_texts.cpp", import.meta.url), "utf8");
  const rows = [...source.matchAll(/\{TunnelStatus::(\w+),\s*"(\w+)",\s*"([^"]*)",\s*"([^"]*)"\}/g)];
  return rows.map(([, member, name, tr, en]) => ({ member, name, tr, en }));
}

test("every status the PC names has the PC's words in both languages", () => {
  const rows = programTable();
  assert.ok(rows.length > 0, "the PC's table was not found");
  for (const { member, name, tr, en } of rows) {
    assert.equal(name, member, `${member}: its name on the live channel`);
    assert.equal(TUNNEL_STATUS.tr[name], tr, `tr.${name}`);
    assert.equal(TUNNEL_STATUS.en[name], en, `en.${name}`);
  }
  for (const lang of ["tr", "en"]) {
    assert.deepEqual(Object.keys(TUNNEL_STATUS[lang]).sort(), rows.map((row) => row.name).sort(), lang);
  }
});

test("a status is its words followed by its detail; an unknown one is empty", () => {
  const url = "https://a-b.trycloudflare.com";
  const cases = [
    ["active", url, "tr", `Aktif: ${url}`],
    ["active", url, "en", `Active: ${url}`],
    ["failed", "cannot start x", "en", "Tunnel error: cannot start x"],
    ["off", null, "tr", "Kapalı"],
    ["launching", "", "en", "Starting tunnel..."],
    ["something_new", "x", "en", ""],
  ];
  for (const [status, detail, lang, want] of cases) assert.equal(tunnelStatusText(status, detail, lang), want, `${lang} ${status}`);
});
