// The page's chunk hasher, off its main thread: a chunk (a Blob) in, its SHA-256 as lower-case hex
// out, or the reason it could not be read. Started by js/chunk_hashes.js as a module worker.
import { sha256Hex } from "./js/sha256.js";

self.onmessage = async ({ data }) => {
  try {
    self.postMessage({ hash: await sha256Hex(await data.arrayBuffer()) });
  } catch (error) {
    self.postMessage({ error: String((error && error.message) || error) });
  }
};
