// Chunk hashes off the page's main thread: a few workers (one per spare core, at most four) take one
// chunk each, so the page stays responsive and chunks sent side by side are hashed side by side.
// Where no worker can start (an older browser), the page hashes the chunk itself.
import { sha256Hex } from "./sha256.js";

const HASH_WORKER_URL = "/static/hash_worker.js";
const MAX_HASH_WORKERS = 4;
const idleHashers = [];
const chunksToHash = [];
let hashersStarted = 0;
let hashersFailed = false;

function hasherLimit() {
  return Math.max(1, Math.min(MAX_HASH_WORKERS, (navigator.hardwareConcurrency || 2) - 1));
}

function hashHere(job) {
  job.blob.arrayBuffer().then(sha256Hex).then(job.resolve, job.reject);
}

// The worker's chunk is done (or it failed): its answer goes out, and it takes the next one.
function hasherDone(hasher, answer) {
  const job = hasher.job;
  hasher.job = null;
  if (job) {
    if (answer.hash) job.resolve(answer.hash);
    else job.reject(new Error(answer.error || "the chunk could not be hashed"));
  }
  idleHashers.push(hasher);
  nextChunk();
}

function startHasher() {
  let worker;
  try {
    worker = new Worker(HASH_WORKER_URL, { type: "module" });
  } catch (_) {
    hashersFailed = true;
    return null;
  }
  const hasher = { worker, job: null };
  worker.onmessage = (event) => hasherDone(hasher, event.data);
  // A worker that cannot load (or dies): from now on the page hashes by itself, this chunk first.
  worker.onerror = (event) => {
    event.preventDefault();
    hashersFailed = true;
    worker.terminate();
    const job = hasher.job;
    hasher.job = null;
    if (job) hashHere(job);
    while (chunksToHash.length) hashHere(chunksToHash.shift());
  };
  hashersStarted++;
  return hasher;
}

function nextChunk() {
  while (chunksToHash.length) {
    if (hashersFailed) {
      hashHere(chunksToHash.shift());
      continue;
    }
    let hasher = idleHashers.pop();
    if (!hasher && hashersStarted < hasherLimit()) hasher = startHasher();
    if (!hasher) return;
    hasher.job = chunksToHash.shift();
    hasher.worker.postMessage(hasher.job.blob);
  }
}

// The SHA-256 of a chunk (a slice of the picked file) as lower-case hex.
export function hashChunk(blob) {
  return new Promise((resolve, reject) => {
    chunksToHash.push({ blob, resolve, reject });
    nextChunk();
  });
}
