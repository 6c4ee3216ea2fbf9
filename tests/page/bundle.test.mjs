// The one script the page loads (app/static/page.js) is what the modules make, and holds every module;
// the page's links carry the versions of the files as they are.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { BUNDLE_FILE, INDEX_FILE, MODULES_DIR, bundle, versionedIndex } from "../../scripts/bundle-page.mjs";

test("app/static/page.js is what scripts/bundle-page.mjs makes of the modules now", () => {
  assert.ok(fs.readFileSync(BUNDLE_FILE, "utf8") === bundle(), "app/static/page.js is stale: run node scripts/bundle-page.mjs");
});

test("every module of app/static/js is in it, once", () => {
  const made = bundle();
  for (const name of fs.readdirSync(MODULES_DIR).filter((each) => each.endsWith(".js"))) {
    assert.equal(made.split(`\n// ---- ${name}\n`).length, 2, name);
  }
});

test("every link of the page to a static file carries that file's current version", () => {
  const page = fs.readFileSync(INDEX_FILE, "utf8");
  assert.ok(page === versionedIndex(bundle()), "app/templates/index.html has stale versions: run node scripts/bundle-page.mjs");
  const links = page.match(/(?:href|src)="\/static\/[^"]+"/g);
  assert.equal(links.length, 3, links.join(" "));
  for (const link of links) assert.match(link, /\?v=[0-9a-f]{12}"$/);
});
