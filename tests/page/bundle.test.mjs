// The one script the page loads (app/static/page.js) is what the modules make, and holds every module.
import assert from "node:assert/strict";
import fs from "node:fs";
import { test } from "node:test";
import { BUNDLE_FILE, MODULES_DIR, bundle } from "../../scripts/bundle-page.mjs";

test("app/static/page.js is what scripts/bundle-page.mjs makes of the modules now", () => {
  assert.ok(fs.readFileSync(BUNDLE_FILE, "utf8") === bundle(), "app/static/page.js is stale: run node scripts/bundle-page.mjs");
});

test("every module of app/static/js is in it, once", () => {
  const made = bundle();
  for (const name of fs.readdirSync(MODULES_DIR).filter((each) => each.endsWith(".js"))) {
    assert.equal(made.split(`\n// ---- ${name}\n`).length, 2, name);
  }
});
