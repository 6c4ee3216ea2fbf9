// Makes app/static/page.js, the page's modules (app/static/js, their source) in one file, so that a
// phone fetches one script instead of one per module: each module once, after the modules it imports
// (the order a browser evaluates them in), without its import lines and export keywords, all in the
// one scope of a module script. That holds because every top-level name is unique across the modules
// and every import takes a name as its module exports it; anything else stops the script.
// It then writes each static file's version into the page's links (app/templates/index.html,
// "/static/page.js?v=…": the first 12 hex digits of the file's SHA-256, as the server reckons it), so
// that a browser keeps them without asking again until they change.
//   node scripts/bundle-page.mjs          writes both files
//   node scripts/bundle-page.mjs --check  fails when either is not what the modules make
import { createHash } from "node:crypto";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const MODULES_DIR = path.join(ROOT, "app", "static", "js");
export const BUNDLE_FILE = path.join(ROOT, "app", "static", "page.js");
export const INDEX_FILE = path.join(ROOT, "app", "templates", "index.html");
const STATIC_DIR = path.join(ROOT, "app", "static");
const ENTRY = "app.js";

const IMPORT = /^import \{([^}]*)\} from "\.\/([\w.]+\.js)";$/;
const DECLARATION = /^(export )?(?:async )?(?:function\*?|const|let|var|class) ([A-Za-z_$][\w$]*)/;

function parse(name) {
  const source = fs.readFileSync(path.join(MODULES_DIR, name), "utf8");
  const imports = [];
  const declared = [];
  const exported = [];
  const body = [];
  for (const line of source.split("\n")) {
    const imported = IMPORT.exec(line);
    if (imported) {
      imports.push({ from: imported[2], names: imported[1].split(",").map((each) => each.trim()).filter(Boolean) });
      continue;
    }
    if (/^import\b/.test(line) || /^export (default|\{|\*)/.test(line) || /^(export )?(const|let|var) [{[]/.test(line)) {
      throw new Error(`${name}: "${line}" is a form the bundle does not take`);
    }
    const declaration = DECLARATION.exec(line);
    if (declaration) {
      declared.push(declaration[2]);
      if (declaration[1]) exported.push(declaration[2]);
    }
    body.push(line.startsWith("export ") ? line.slice("export ".length) : line);
  }
  for (const { names } of imports) {
    for (const each of names) if (!/^[A-Za-z_$][\w$]*$/.test(each)) throw new Error(`${name}: import "${each}" renames`);
  }
  return { name, imports, declared, exported, body: body.join("\n").trimEnd() };
}

// The modules from the entry, each after those it imports.
function ordered() {
  const modules = new Map();
  const order = [];
  const path = [];
  const visit = (name) => {
    // The modules import down their layers only (docs/architecture.md): a cycle is a mistake.
    if (path.includes(name)) throw new Error(`the modules import round in a cycle: ${[...path.slice(path.indexOf(name)), name].join(" → ")}`);
    if (modules.has(name)) return;
    const module = parse(name);
    modules.set(name, module);
    path.push(name);
    for (const { from } of module.imports) visit(from);
    path.pop();
    order.push(module);
  };
  visit(ENTRY);
  return { modules, order };
}

export function bundle() {
  const { modules, order } = ordered();
  const owner = new Map();
  for (const module of order) {
    for (const each of module.declared) {
      if (owner.has(each)) throw new Error(`"${each}" is declared in both ${owner.get(each)} and ${module.name}`);
      owner.set(each, module.name);
    }
  }
  for (const module of order) {
    for (const { from, names } of module.imports) {
      for (const each of names) {
        if (!modules.get(from).exported.includes(each)) throw new Error(`${module.name}: ${from} does not export "${each}"`);
      }
    }
  }
  const parts = [
    "// Made by scripts/bundle-page.mjs from the page's modules in app/static/js, their source: edit them and",
    "// run it again (a test fails while this file differs from what they make).",
  ];
  for (const module of order) parts.push(`\n// ---- ${module.name}\n${module.body}`);
  return `${parts.join("\n")}\n`;
}

export function contentVersion(bytes) {
  return createHash("sha256").update(bytes).digest("hex").slice(0, 12);
}

// The page with every "/static/…" link carrying its file's version; `bundled` is the bundle as made now.
export function versionedIndex(bundled) {
  const page = fs.readFileSync(INDEX_FILE, "utf8");
  return page.replace(/((?:href|src)="\/static\/)([^"?]+)(?:\?v=[0-9a-f]*)?"/g, (match, start, file) => {
    const bytes = file === path.basename(BUNDLE_FILE) ? bundled : fs.readFileSync(path.join(STATIC_DIR, file));
    return `${start}${file}?v=${contentVersion(bytes)}"`;
  });
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const made = bundle();
  const index = versionedIndex(made);
  if (process.argv.includes("--check")) {
    for (const [file, want] of [[BUNDLE_FILE, made], [INDEX_FILE, index]]) {
      if ((fs.existsSync(file) ? fs.readFileSync(file, "utf8") : "") !== want) {
        console.error(`${path.relative(ROOT, file)} is stale: run node scripts/bundle-page.mjs`);
        process.exit(1);
      }
    }
  } else {
    fs.writeFileSync(BUNDLE_FILE, made);
    fs.writeFileSync(INDEX_FILE, index);
  }
}
