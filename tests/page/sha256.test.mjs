// The page's own SHA-256 (used where the browser has no digest: plain http on the LAN) against
// node:crypto, over every length around the block and padding edges and over a few large buffers.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { test } from "node:test";
import { sha256Bytes, sha256Hex } from "../../app/static/js/sha256.js";

const reference = (bytes) => createHash("sha256").update(bytes).digest("hex");

test("every length from 0 to 300 bytes, random and all-0xff", () => {
  for (let length = 0; length <= 300; length++) {
    for (const bytes of [randomBytes(length), Buffer.alloc(length, 0xff)]) {
      assert.equal(sha256Bytes(new Uint8Array(bytes)), reference(bytes), `length ${length}`);
    }
  }
});

test("large buffers: 1 MiB, 8 MiB + 5 (a chunk and a bit)", () => {
  for (const length of [1048576, 8 * 1048576 + 5]) {
    const bytes = randomBytes(length);
    assert.equal(sha256Bytes(new Uint8Array(bytes)), reference(bytes), `length ${length}`);
  }
});

test("sha256Hex gives the same digest by the system's digest", async () => {
  const bytes = randomBytes(100000);
  assert.equal(await sha256Hex(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.length)), reference(bytes));
});
