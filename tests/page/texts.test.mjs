// The page's texts and how numbers, sizes, times and names are written in them.
import assert from "node:assert/strict";
import { test } from "node:test";
import { formatEta, formatSize, formatSpeed, nameCut } from "../../app/static/js/format.js";
import { textIn } from "../../app/static/js/language.js";
import { TEXTS } from "../../app/static/js/texts.js";

const placeholders = (text) => [...text.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

test("both languages have the same texts with the same placeholders; a _one form only beside its text", () => {
  const base = (key) => key.replace(/_one$/, "");
  const main = (lang) => Object.keys(TEXTS[lang]).filter((key) => !key.endsWith("_one"));
  assert.deepEqual(main("en").sort(), main("tr").sort());
  for (const lang of ["tr", "en"]) {
    for (const [key, text] of Object.entries(TEXTS[lang])) {
      assert.ok(base(key) in TEXTS[lang], `${lang}.${key} has no plain form`);
      if (key.endsWith("_one")) continue;
      assert.deepEqual(placeholders(text), placeholders(TEXTS.tr[key]), `${lang}.${key}: placeholders`);
    }
  }
});

test("counts: the noun agrees in English, stays singular in Turkish", () => {
  const cases = [
    ["en", "overall_done", 1, "✓ 1 file saved on the PC"],
    ["en", "overall_done", 2, "✓ 2 files saved on the PC"],
    ["en", "overall_cancelled", 1, "1 file cancelled"],
    ["en", "file_count", 0, "0 files"],
    ["en", "file_count", 1, "1 file"],
    ["en", "saved_summary", 1, "✓ 1 file saved"],
    ["tr", "overall_cancelled", 1, "1 dosya iptal edildi"],
    ["tr", "overall_done", 1, "✓ 1 dosya bilgisayara kaydedildi"],
    ["tr", "file_count", 5, "5 dosya"],
  ];
  for (const [lang, key, n, want] of cases) assert.equal(textIn(lang, key, { n }), want, `${lang}.${key} n=${n}`);
  assert.equal(textIn("en", "overall_progress", { n: 1, done: 0, total: 1, sent: "0 B", size: "5 B" }), "0 / 1 file · 0 B / 5 B");
});

test("sizes, speeds and times left", () => {
  const nbsp = "\u00a0";
  const sizes = [[0, "0 B"], [1023, "1023 B"], [1024, "1.0 KB"], [1048576, "1.0 MB"], [2 * 1073741824, "2.00 GB"], [-5, "0 B"], [NaN, "0 B"]];
  for (const [n, want] of sizes) assert.equal(formatSize(n), want.replace(" ", nbsp), `size ${n}`);
  assert.equal(formatSpeed(3 * 1048576), `3.0${nbsp}MB/s`);
  // Here too a number and its unit never part at a line's end.
  const etas = [[0, ""], [Infinity, ""], [0.2, "1 sn"], [59, "59 sn"], [90, "2 dk"], [3600 + 30 * 60, "1 sa 30 dk"]];
  for (const [seconds, want] of etas) assert.equal(formatEta(seconds), want.replace(/(\d) /g, `$1${nbsp}`), `eta ${seconds}`);
});

test("a name is cut before its last characters and extension, never inside a right-to-left name", () => {
  const cases = [
    ["IMG_1015_7.HEIC", 2],
    ["kısa.pdf", 0],
    ["Doğum günü partisi.mov", 10],
    // The space at the cut goes with the end.
    ["aaaa bbbbbbbb.txt", 4],
    ["صورة العائلة ٢٠٢٤.jpg", 0],
    ["שתי מילים ארוכות מאוד.png", 0],
  ];
  for (const [name, cut] of cases) assert.equal(nameCut(name), cut, name);
});
