// The page's chunk hasher, off its main thread: a chunk (a Blob) in, its SHA-256 as lower-case hex
// out, or the reason it could not be read. Started by js/chunk_hashes.js as a module worker. Where
// the browser has its own digest (a secure context) that is used; on plain http over the LAN the
// WebAssembly module (sha256.wasm, made by scripts/sha256-wasm.mjs) hashes, about 1.6 times as fast as
// the JavaScript in js/sha256.js, which stays for a browser that cannot run the module.
import { sha256Hex } from "./js/sha256.js";
import { sha256Wasm } from "./sha256_wasm.js";

const hasOwnDigest = Boolean(globalThis.crypto && globalThis.crypto.subtle);
const module = hasOwnDigest
  ? Promise.resolve(null)
  : WebAssembly.instantiateStreaming(fetch("/static/sha256.wasm"))
      .then(({ instance }) => instance.exports)
      .catch(() => null);

async function hash(blob) {
  const buffer = await blob.arrayBuffer();
  const wasm = await module;
  return wasm ? sha256Wasm(wasm, new Uint8Array(buffer)) : sha256Hex(buffer);
}

self.onmessage = async ({ data }) => {
  try {
    self.postMessage({ hash: await hash(data) });
  } catch (error) {
    self.postMessage({ error: String((error && error.message) || error) });
  }
};
