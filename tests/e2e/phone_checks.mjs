// What a phone user sees, measured inside the page: the same functions run in Chromium (playwright)
// and in WebKit (WebDriver's Execute Script), so both engines are held to the same checks.
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { ROOT } from "./support.mjs";

export const PHONE_SIZES = [
  { width: 375, height: 667 },
  { width: 390, height: 844 },
];

export const LONG_NAMES = [
  "Yılbaşı_tatili_Kapadokya_balon_turu_2026_final_gerçek.MOV",
  "Yılbaşı_tatili_Kapadokya_balon_turu_2026_final_gerçek_kısa.MOV",
  "Yılbaşı_tatili_Kapadokya_balon_turu_2026_şömine_başı_çekim.HEIC",
];

// The controls a user must be able to hit: at least 44×44 CSS px wherever they are shown.
export const PRIMARY_CONTROLS = [
  "#lang-btn", "#pick-btn", "#retry-all-btn", "#clear-btn", ".t-action", ".t-second", "#tunnel-switch",
  "#folder-btn", ".btn-copy", "#shortcut-btn", "details.download-alt summary",
];

// Runs in the page: the page's width against the viewport, and the elements that reach past it.
export function overflowInPage() {
  const width = window.innerWidth;
  const offenders = [];
  for (const node of document.querySelectorAll("body *")) {
    const box = node.getBoundingClientRect();
    // Screen-reader-only texts are a pixel clipped to nothing.
    if (!box.width || !box.height || node.closest(".sr-only")) continue;
    if (box.right > width + 0.5 || box.left < -0.5) {
      offenders.push(`${node.tagName.toLowerCase()}${node.id ? "#" + node.id : ""}.${String(node.className).replace(/ /g, ".")} ${Math.round(box.left)}..${Math.round(box.right)}`);
    }
  }
  return { scrollWidth: document.documentElement.scrollWidth, width, offenders: offenders.slice(0, 8) };
}

// Runs in the page: every shown control of the list smaller than 44×44, and the switch covered by
// anything drawn over its centre or edges.
export function targetsInPage(selectors) {
  const small = [];
  for (const selector of selectors) {
    for (const node of document.querySelectorAll(selector)) {
      const box = node.getBoundingClientRect();
      if (!box.width || !box.height || node.closest("[hidden]")) continue;
      // Half a pixel is left for rounding under a zoom.
      if (box.width < 43.5 || box.height < 43.5) small.push(`${selector} ${box.width.toFixed(1)}×${box.height.toFixed(1)}`);
    }
  }
  const covered = [];
  const toggle = document.getElementById("tunnel-switch");
  const box = toggle.getBoundingClientRect();
  if (box.width && box.top >= 0 && box.bottom <= window.innerHeight) {
    for (const [x, y] of [[box.left + box.width / 2, box.top + box.height / 2], [box.left + 4, box.bottom - 3], [box.right - 4, box.bottom - 3], [box.left + 4, box.top + 3]]) {
      const hit = document.elementFromPoint(x, y);
      if (hit && !toggle.contains(hit)) covered.push(`${hit.tagName.toLowerCase()}#${hit.id} at ${Math.round(x)},${Math.round(y)}`);
    }
  }
  return { small, covered };
}

// Runs in the page: whether the overall progress line and bar are on the visible screen.
export function progressInViewInPage() {
  const card = document.getElementById("transfers");
  if (!card || card.hidden) return false;
  const bar = document.getElementById("overall-bar").getBoundingClientRect();
  const text = document.getElementById("overall-pct").getBoundingClientRect();
  return bar.top >= 0 && bar.bottom <= window.innerHeight && text.top >= 0 && bar.height > 0;
}

// Runs in the page: each row's name as the eye reads it (the visible start and the end) and whether
// the end with its extension is inside the row.
export function rowNamesInPage() {
  return [...document.querySelectorAll(".transfer")].map((row) => {
    const head = row.querySelector(".fname-head");
    const tail = row.querySelector(".fname-tail");
    const rowBox = row.getBoundingClientRect();
    const tailBox = tail.getBoundingClientRect();
    return {
      state: row.dataset.state,
      tail: tail.textContent,
      tailShown: tailBox.width > 0 && tailBox.right <= rowBox.right && tailBox.left >= rowBox.left,
      headLines: Math.round(head.getBoundingClientRect().height / parseFloat(getComputedStyle(head).lineHeight || "20")),
    };
  });
}

export const AXE_SOURCE = fs.readFileSync(path.join(ROOT, "tests", "e2e", "node_modules", "axe-core", "axe.min.js"), "utf8");

// Runs in the page: resolves once the colour transitions of a theme switch are over.
export function transitionsSettledInPage() {
  const running = document.getAnimations().filter((a) => typeof CSSTransition !== "undefined" && a instanceof CSSTransition);
  const over = Promise.all(running.map((a) => a.finished.catch(() => {})));
  // A transition the page restarts (a bar that moves) is not waited for past a second.
  return Promise.race([over, new Promise((resolve) => setTimeout(resolve, 1000))]).then(() => true);
}

// Runs in the page (after AXE_SOURCE): the serious and critical violations, as "rule: targets".
export async function axeInPage() {
  const result = await window.axe.run(document, { resultTypes: ["violations"] });
  return result.violations
    .filter((v) => v.impact === "serious" || v.impact === "critical")
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`);
}

// Names in right-to-left scripts, which must be shown whole (never cut inside a right-to-left run).
export const RTL_NAMES = ["صورة العائلة ٢٠٢٤.jpg", "תמונה משפחתית ארוכה מאוד.png"];

// Runs in the page: how each upload row and each history entry tagged "this device" lays out its name.
export function nameLayoutInPage() {
  const rows = [...document.querySelectorAll(".transfer")].map((row) => {
    const nameNode = row.querySelector(".t-name");
    const pct = row.querySelector(".t-pct").getBoundingClientRect();
    const head = row.querySelector(".fname-head").getBoundingClientRect();
    const tail = row.querySelector(".fname-tail").getBoundingClientRect();
    const direction = getComputedStyle(nameNode).direction;
    const text = document.createRange();
    text.selectNodeContents(nameNode);
    const textBox = text.getBoundingClientRect();
    const box = nameNode.getBoundingClientRect();
    return {
      name: nameNode.title,
      dir: nameNode.dir,
      direction,
      // A name begins at its own start side: a right-to-left one at the right.
      atStart: direction === "rtl" ? Math.abs(textBox.right - box.right) <= 1 : Math.abs(textBox.left - box.left) <= 1,
      tail: row.querySelector(".fname-tail").textContent,
      overlap: pct.width > 0 && Math.max(head.right, tail.right) > pct.left + 0.5,
    };
  });
  const history = [...document.querySelectorAll(".r-item")].filter((item) => item.querySelector(".r-tag")).map((item) => {
    const name = item.querySelector(".r-name").getBoundingClientRect();
    const tag = item.querySelector(".r-tag").getBoundingClientRect();
    const meta = item.querySelector(".r-meta");
    return {
      name: item.dataset.name,
      nameWidth: name.width,
      bodyWidth: item.querySelector(".r-body").getBoundingClientRect().width,
      tagBelow: tag.top >= name.bottom - 0.5,
      metaCut: meta.scrollWidth > meta.clientWidth + 0.5,
    };
  });
  return { rows, history };
}

// Runs in the page: the lines each left-to-right name is laid out on, character by character (the
// boxes Range.getClientRects gives), in the upload rows (`row`) and the history (`history`): for each
// line its text, and in a row where a line ends before the next line's first word would have had to,
// a character stands further from the one before it than a space allows, or the extension is left
// alone on the last line.
export function nameLinesInPage() {
  const BREAK_AFTER = /[_.\-]/;
  const measure = (node, kind) => {
    const em = parseFloat(getComputedStyle(node).fontSize);
    const room = node.getBoundingClientRect();
    const chars = [];
    const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
    for (let text = walker.nextNode(); text; text = walker.nextNode()) {
      let offset = 0;
      for (const ch of text.data) {
        const range = document.createRange();
        range.setStart(text, offset);
        range.setEnd(text, offset + ch.length);
        offset += ch.length;
        const box = [...range.getClientRects()].find((each) => each.width > 0);
        chars.push({ ch, space: /\s/.test(ch), box, index: chars.length });
      }
    }
    const lines = [];
    for (const each of chars) {
      if (!each.box) continue;
      const line = lines[lines.length - 1];
      const middle = (each.box.top + each.box.bottom) / 2;
      if (!line || middle > line.bottom) lines.push({ chars: [each], bottom: each.box.bottom });
      else line.chars.push(each);
    }
    const extensionDot = chars.map((c) => c.ch).lastIndexOf(".");
    const found = [];
    // A history name is one line with an ellipsis: what the ellipsis hides has no place to measure.
    if (kind === "row") lines.forEach((line, i) => {
      const ink = line.chars.filter((each) => !each.space);
      // Logical neighbours on one line: a name without right-to-left letters runs left to right.
      let spaced = false;
      for (let k = 1; k < line.chars.length; k += 1) {
        const before = line.chars[k - 1];
        const here = line.chars[k];
        if (here.space) continue;
        const previous = before.space ? ink[ink.indexOf(here) - 1] : before;
        spaced = before.space;
        if (!previous) continue;
        const gap = here.box.left - previous.box.right;
        if (gap > (spaced ? 0.75 * em : 2)) found.push(`a gap of ${gap.toFixed(1)} px before “${line.chars.slice(k).map((c) => c.ch).join("")}”`);
      }
      const next = lines[i + 1];
      if (!next || !ink.length) return;
      // Up to the next place a line may end: a space, or after a "_", "." or "-" (not the extension's dot).
      const word = [];
      for (const each of next.chars) {
        if (each.space) break;
        word.push(each);
        if (BREAK_AFTER.test(each.ch) && each.index !== extensionDot) break;
      }
      const width = word.length ? word[word.length - 1].box.right - word[0].box.left : 0;
      const end = Math.max(...ink.map((each) => each.box.right));
      if (end + 0.75 * em + width <= room.right) found.push(`line ${i + 1} ends at ${end.toFixed(0)} px, “${word.map((c) => c.ch).join("")}” would have fitted by ${room.right.toFixed(0)} px`);
    });
    const texts = lines.map((line) => line.chars.map((c) => c.ch).join(""));
    // The extension alone on the last line, though the word it ends would have fitted on a line.
    const dot = node.title.lastIndexOf(".");
    const lastWord = chars.slice(chars.map((c) => c.space).lastIndexOf(true) + 1);
    const lastWordWidth = lastWord.reduce((sum, c) => sum + (c.box ? c.box.width : 0), 0);
    if (kind === "row" && texts.length > 1 && dot > 0 && texts[texts.length - 1].trim() === node.title.slice(dot + 1) && lastWordWidth <= room.width) found.push("the extension stands alone on the last line");
    return { kind, name: node.title, lines: texts, found };
  };
  const leftToRight = (node) => !/[\u0590-\u08ff\ufb1d-\ufdff\ufe70-\ufeff]/u.test(node.title);
  return [
    ...[...document.querySelectorAll(".transfer .t-name")].filter(leftToRight).map((node) => measure(node, "row")),
    ...[...document.querySelectorAll(".r-item .r-name")].filter(leftToRight).map((node) => measure(node, "history")),
  ];
}

// What nameLinesInPage found holds: a row's name wraps only where the next word does not fit and has
// no gap inside a line; a history name keeps to one line (but at a big zoom, where its end alone may be
// wider than the room).
export function assertNameLines(names, label, expected, { zoomed = false } = {}) {
  for (const name of expected) {
    assert.ok(names.some((each) => each.kind === "row" && each.name === name), `${label}: no row for ${name}`);
    assert.ok(names.some((each) => each.kind === "history" && each.name === name), `${label}: no history entry for ${name}`);
  }
  for (const each of names) {
    const where = `${label}, ${each.kind} “${each.name}” as ${JSON.stringify(each.lines)}`;
    assert.deepEqual(each.found, [], where);
    if (each.kind === "history" && !zoomed) assert.equal(each.lines.length, 1, where);
  }
}

// What nameLayoutInPage found holds: names isolated, each beginning at its own start side,
// right-to-left ones whole and laid out right to left, none running into its percentage, the
// history's tag under its name and its time line whole.
export function assertNameLayout({ rows, history }, label, count) {
  assert.ok(rows.length >= count && history.length >= count, `${label}: ${rows.length} rows, ${history.length} tagged entries`);
  for (const row of rows) {
    assert.equal(row.dir, "auto", `${label}: ${row.name}`);
    assert.equal(row.overlap, false, `${label}: the name runs into the percentage: ${row.name}`);
    assert.ok(row.atStart, `${label}: the name does not begin at its start side: ${row.name}`);
    if (/[\u0590-\u08ff]/.test(row.name)) {
      assert.equal(row.tail, "", `${label}: a right-to-left name is cut in two: ${row.name}`);
      assert.equal(row.direction, "rtl", `${label}: ${row.name}`);
    }
  }
  for (const item of history) {
    assert.ok(item.tagBelow, `${label}: the tag sits beside the name: ${item.name}`);
    assert.ok(item.nameWidth >= item.bodyWidth - 1, `${label}: the name has ${item.nameWidth} of ${item.bodyWidth} px`);
    assert.equal(item.metaCut, false, `${label}: the time line is cut: ${item.name}`);
  }
}
