// The page's WebAssembly SHA-256 (app/static/sha256.wasm and its glue) against node:crypto, and the
// module is what scripts/sha256-wasm.mjs makes of its text now.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import fs from "node:fs";
import { test } from "node:test";
import { WASM_FILE, assemble, wat } from "../../scripts/sha256-wasm.mjs";
import { sha256Wasm } from "../../app/static/sha256_wasm.js";

const reference = (bytes) => createHash("sha256").update(bytes).digest("hex");
const { instance } = await WebAssembly.instantiate(fs.readFileSync(WASM_FILE));

test("app/static/sha256.wasm is what scripts/sha256-wasm.mjs assembles", () => {
  assert.ok(Buffer.compare(fs.readFileSync(WASM_FILE), assemble(wat())) === 0, "stale: run node scripts/sha256-wasm.mjs");
});

test("every length from 0 to 300 bytes, random and all-0xff, then large ones growing its memory", () => {
  const lengths = [...Array(301).keys(), 65536 - 1024 - 9, 1048576, 8 * 1048576 + 5];
  for (const length of lengths) {
    for (const bytes of [randomBytes(length), Buffer.alloc(length, 0xff)]) {
      assert.equal(sha256Wasm(instance.exports, new Uint8Array(bytes)), reference(bytes), `length ${length}`);
    }
  }
});

test("a short message after a long one: nothing of the earlier message is left in the padding", () => {
  sha256Wasm(instance.exports, new Uint8Array(randomBytes(4096)));
  const short = randomBytes(3);
  assert.equal(sha256Wasm(instance.exports, new Uint8Array(short)), reference(short));
});
