// The glue of the WebAssembly SHA-256 (sha256.wasm, made by scripts/sha256-wasm.mjs): the module
// folds whole 64-byte blocks into a state in its memory; this pads the message and reads the digest.
import { SHA_H } from "./js/sha256.js";

const STATE_AT = 32;
const MESSAGE_AT = 1024;
const PAGE = 65536;

// The SHA-256 of `bytes` (a Uint8Array) as lower-case hex by the module's exports (`memory`, `blocks`):
// the message padded (FIPS 180-4, 5.1.1) in its memory, folded in, and the state read out.
export function sha256Wasm({ memory, blocks }, bytes) {
  const padded = Math.ceil((bytes.length + 9) / 64) * 64;
  const needed = MESSAGE_AT + padded;
  if (memory.buffer.byteLength < needed) memory.grow(Math.ceil((needed - memory.buffer.byteLength) / PAGE));
  const heap = new Uint8Array(memory.buffer);
  heap.set(bytes, MESSAGE_AT);
  heap.fill(0, MESSAGE_AT + bytes.length, MESSAGE_AT + padded);
  heap[MESSAGE_AT + bytes.length] = 0x80;
  const view = new DataView(memory.buffer);
  const bits = bytes.length * 8;
  view.setUint32(MESSAGE_AT + padded - 8, Math.floor(bits / 0x100000000));
  view.setUint32(MESSAGE_AT + padded - 4, bits >>> 0);
  new Int32Array(memory.buffer, STATE_AT, 8).set(SHA_H);
  blocks(MESSAGE_AT, padded / 64);
  return Array.from(new Int32Array(memory.buffer, STATE_AT, 8), (word) => (word >>> 0).toString(16).padStart(8, "0")).join("");
}
