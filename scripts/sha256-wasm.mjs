// Writes the page's WebAssembly SHA-256, app/static/sha256.wasm: this script makes the text module (the
// 64 rounds written out, the schedule in sixteen locals, so nothing but the message is read from
// memory) and wabt's wat2wasm assembles it. The module folds whole 64-byte blocks into the state;
// hash_worker.js pads the message and reads the digest.
//   node scripts/sha256-wasm.mjs          writes the module
//   node scripts/sha256-wasm.mjs --print  prints the text module
//   node scripts/sha256-wasm.mjs --check  fails when the module is not what this script makes
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { SHA_K as K } from "../app/static/js/sha256.js";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const WASM_FILE = path.join(ROOT, "app", "static", "sha256.wasm");

const STATE = ["a", "b", "c", "d", "e", "f", "g", "h"];
const get = (name) => `(local.get $${name})`;
const rotr = (x, n) => `(i32.rotr ${x} (i32.const ${n}))`;
const xor3 = (p, q, r) => `(i32.xor (i32.xor ${p} ${q}) ${r})`;
const add = (...terms) => terms.reduce((sum, term) => `(i32.add ${sum} ${term})`);

// Round i: the state's names move one place each round, so that no value is copied.
function round(i) {
  const [a, b, c, d, e, f, g, h] = STATE.map((_, n) => STATE[(n - i + 64) % 8]).map(get);
  const w = `w${i % 16}`;
  const lines = [];
  if (i < 16) {
    lines.push(`(local.set $${w} (call $big_endian (i32.load offset=${4 * i} (local.get $at))))`);
  } else {
    const x = get(`w${(i - 15) % 16}`);
    const y = get(`w${(i - 2) % 16}`);
    const s0 = xor3(rotr(x, 7), rotr(x, 18), `(i32.shr_u ${x} (i32.const 3))`);
    const s1 = xor3(rotr(y, 17), rotr(y, 19), `(i32.shr_u ${y} (i32.const 10))`);
    lines.push(`(local.set $${w} ${add(get(w), s0, get(`w${(i - 7) % 16}`), s1)})`);
  }
  const big1 = xor3(rotr(e, 6), rotr(e, 11), rotr(e, 25));
  const choice = `(i32.xor ${g} (i32.and ${e} (i32.xor ${f} ${g})))`;
  lines.push(`(local.set $t ${add(h, big1, choice, `(i32.const ${K[i]})`, get(w))})`);
  const big0 = xor3(rotr(a, 2), rotr(a, 13), rotr(a, 22));
  const majority = `(i32.or (i32.and ${a} ${b}) (i32.and ${c} (i32.or ${a} ${b})))`;
  lines.push(`(local.set ${d.slice(11, -1)} (i32.add ${d} (local.get $t)))`);
  lines.push(`(local.set ${h.slice(11, -1)} ${add(get("t"), big0, majority)})`);
  return [`;; round ${i}`, ...lines];
}

export function wat() {
  const indent = (lines, n) => lines.map((line) => " ".repeat(n) + line).join("\n");
  const locals = [...STATE, ...Array.from({ length: 16 }, (_, n) => `w${n}`), "t", "end"].map((name) => `(local $${name} i32)`);
  const loads = STATE.map((name, n) => `(local.set $${name} (i32.load offset=${32 + 4 * n} (i32.const 0)))`);
  const stores = STATE.map((name, n) => `(i32.store offset=${32 + 4 * n} (i32.const 0) (i32.add (i32.load offset=${32 + 4 * n} (i32.const 0)) ${get(name)}))`);
  const rounds = Array.from({ length: 64 }, (_, i) => round(i)).flat();
  return `;; SHA-256 (FIPS 180-4) of whole 64-byte blocks. Memory: the state at 32 to 63 (eight words in the
;; machine's order), the message from wherever the caller puts it.
(module
  (memory (export "memory") 1)

  ;; A big-endian word of the message.
  (func $big_endian (param $x i32) (result i32)
    (i32.or
      (i32.and (i32.rotr (local.get $x) (i32.const 8)) (i32.const 0xff00ff00))
      (i32.and (i32.rotl (local.get $x) (i32.const 8)) (i32.const 0x00ff00ff))))

  ;; The \`count\` blocks from \`at\` folded into the state.
  (func (export "blocks") (param $at i32) (param $count i32)
${indent(locals, 4)}
    (local.set $end (i32.add (local.get $at) (i32.shl (local.get $count) (i32.const 6))))
    (block $done
      (loop $block
        (br_if $done (i32.ge_u (local.get $at) (local.get $end)))
${indent(loads, 8)}
${indent(rounds, 8)}
${indent(stores, 8)}
        (local.set $at (i32.add (local.get $at) (i32.const 64)))
        (br $block)))))
`;
}

export function assemble(text) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "vyrel-wasm-"));
  try {
    fs.writeFileSync(path.join(folder, "sha256.wat"), text);
    execFileSync("wat2wasm", [path.join(folder, "sha256.wat"), "-o", path.join(folder, "sha256.wasm")]);
    return fs.readFileSync(path.join(folder, "sha256.wasm"));
  } finally {
    fs.rmSync(folder, { recursive: true, force: true });
  }
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const text = wat();
  if (process.argv.includes("--print")) {
    process.stdout.write(text);
  } else if (process.argv.includes("--check")) {
    if (!fs.existsSync(WASM_FILE) || Buffer.compare(fs.readFileSync(WASM_FILE), assemble(text)) !== 0) {
      console.error(`${path.relative(ROOT, WASM_FILE)} is stale: run node scripts/sha256-wasm.mjs`);
      process.exit(1);
    }
  } else {
    fs.writeFileSync(WASM_FILE, assemble(text));
  }
}
