// Makes app/static/page.js, the page's modules (app/static/js, their source) in one file, so that a
// phone fetches one script instead of one per module: each module once, after the modules it imports
// (the order a browser evaluates them in), without its import lines and export keywords, all in the
// one scope of a module script. That holds because every top-level name is unique across the modules
// and every import takes a name as its module exports it; anything else stops the script.
//   node scripts/bundle-page.mjs          writes the file
//   node scripts/bundle-page.mjs --check  fails when the file is not what the modules make
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";

const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
export const MODULES_DIR = path.join(ROOT, "app", "static", "js");
export const BUNDLE_FILE = path.join(ROOT, "app", "static", "page.js");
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
  const visit = (name) => {
    if (modules.has(name)) return;
    const module = parse(name);
    modules.set(name, module);
    for (const { from } of module.imports) visit(from);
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

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const made = bundle();
  if (process.argv.includes("--check")) {
    const kept = fs.existsSync(BUNDLE_FILE) ? fs.readFileSync(BUNDLE_FILE, "utf8") : "";
    if (kept !== made) {
      console.error(`${path.relative(ROOT, BUNDLE_FILE)} is stale: run node scripts/bundle-page.mjs`);
      process.exit(1);
    }
  } else {
    fs.writeFileSync(BUNDLE_FILE, made);
  }
}
