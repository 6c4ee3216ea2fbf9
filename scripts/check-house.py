#!/usr/bin/env python3
"""The house rules the compiler does not check; exits 1 on the first kind of finding it reports.

- Layers point down, in the order text < platform < base < core < server < app < gui < main.cpp: a
  file includes only headers of its own layer and those below; app/'s headers also never include
  server/ (the application forward-declares what it owns).
- No widget unit compiles Beast or Asio: the window reaches the core through narrow headers.
- No function in src/ is longer than 80 lines, its first and last line counted, unless a comment
  right above it says why ("Long on purpose: ...").
- A header with a main class is named after it: FooBar lives in foo_bar.hpp (the letter case and
  underscores aside, so WebSocketConnection may live in websocket_connection.hpp). Its main class is
  the one class or struct at namespace level that has member functions, when the header declares fewer
  free functions than it has members; a header of several such classes, or mostly of functions, is
  named for its topic. NAMED_FOR_THEIR_TOPIC lists the exceptions, each with its reason.
- The page's scripts parse as ES modules (`node --check`), and no line of app/'s scripts and styles is
  longer than 140 characters unless it is one text of the page (`key: "…",`), which is not broken up so
  that it can be found whole. The generated bundle (app/static/page.js) is checked for parsing only.

Usage: check-house.py BUILD_DIR   (the compile database of a Linux build with the window)
"""
import json
import re
import shlex
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
SRC = ROOT / "src"
FUNCTION_LINE_LIMIT = 80
APP = ROOT / "app"
APP_LINE_LIMIT = 140
BUNDLE = APP / "static" / "page.js"
# A line of a texts table: a key and one string literal.
ONE_TEXT = re.compile(r'^\s*[\w$]+:\s*"(?:[^"\\]|\\.)*",?$')

# Headers whose main class is not their name, and why.
NAMED_FOR_THEIR_TOPIC = {
    "src/core/tunnel.hpp": "the tunnel as a whole: its states and their names beside CloudflareTunnel, which runs it",
    "src/core/work_area.hpp": "the work area: its folder's and files' names, and WorkFolders, who holds it",
    "src/platform/files.hpp": "the file calls every save goes through, the owned stream platform::File among them",
}
INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)


LAYERS = ["text", "platform", "base", "core", "server", "app", "gui"]  # then src/main.cpp, above them all


def layer_of(path):
    parts = path.relative_to(SRC).parts
    return len(LAYERS) if len(parts) == 1 else LAYERS.index(parts[0])


def layer_findings():
    findings = []
    for path in sorted(SRC.rglob("*.[ch]pp")):
        folder = path.relative_to(SRC).parts[0]
        for target in INCLUDE.findall(path.read_text(encoding="utf-8")):
            target_folder = target.split("/")[0]
            if target_folder in LAYERS and LAYERS.index(target_folder) > layer_of(path):
                findings.append(f"{path.relative_to(ROOT)}: includes {target} from a layer above its own")
            if folder == "app" and path.suffix == ".hpp" and target.startswith("server/"):
                findings.append(f"{path.relative_to(ROOT)}: an application header includes {target}")
    return findings


def widget_unit_findings(build_dir):
    database = json.loads((Path(build_dir) / "compile_commands.json").read_text())
    findings = []
    for entry in database:
        source = Path(entry["file"])
        if SRC / "gui" not in source.parents:
            continue
        command = shlex.split(entry["command"]) if "command" in entry else entry["arguments"]
        # Keep the flags, drop the output: list the headers instead of compiling.
        args, skip = [], False
        for arg in command:
            if skip:
                skip = False
                continue
            if arg == "-o":
                skip = True
                continue
            args.append(arg)
        result = subprocess.run(args + ["-M", "-MF", "/dev/stdout"], cwd=entry["directory"],
                                capture_output=True, text=True)
        if result.returncode != 0:
            findings.append(f"{source.relative_to(ROOT)}: could not list its headers: {result.stderr[:300]}")
            continue
        heavy = [h for h in result.stdout.split() if "/boost/asio" in h or "/boost/beast" in h]
        if heavy:
            findings.append(f"{source.relative_to(ROOT)}: pulls in {len(heavy)} Beast/Asio headers, e.g. {heavy[0]}")
    return findings


def long_function_findings():
    listing = subprocess.run(
        ["ctags", "-R", "--languages=C++", "--kinds-C++=f", "--fields=+ne", "-x",
         "--_xformat=%F %n %{end} %N", str(SRC)], capture_output=True, text=True, check=True).stdout
    findings = []
    for line in listing.splitlines():
        file_name, start, end, name = line.split(" ", 3)
        length = int(end) - int(start) + 1 if end != "-" else 0
        if length <= FUNCTION_LINE_LIMIT:
            continue
        lines = Path(file_name).read_text(encoding="utf-8").splitlines()
        above = "\n".join(lines[max(0, int(start) - 6):int(start) - 1])
        if "Long on purpose:" not in above:
            findings.append(f"{Path(file_name).relative_to(ROOT)}:{start}: {name} is "
                            f"{length} lines (limit {FUNCTION_LINE_LIMIT}; say why above it)")
    return findings


def snake_free(name):
    return name.replace("_", "").lower()


def main_class_findings():
    listing = subprocess.run(
        ["ctags", "-R", "--languages=C++", "--kinds-C++=+p", "-x", "--_xformat=%F|%K|%N|%{scope}", str(SRC)],
        capture_output=True, text=True, check=True).stdout
    tags = {}
    for line in listing.splitlines():
        file_name, kind, name, scope = line.split("|", 3)
        tags.setdefault(file_name, []).append((kind, name, "" if scope == "-" else scope))
    findings = []
    for file_name, entries in sorted(tags.items()):
        path = Path(file_name)
        if path.suffix != ".hpp" or str(path.relative_to(ROOT)) in NAMED_FOR_THEIR_TOPIC:
            continue
        types = {f"{scope}::{name}" if scope else name: name for kind, name, scope in entries
                 if kind in ("class", "struct")}
        functions = [(name, scope) for kind, name, scope in entries
                     if kind in ("function", "prototype") and not name.startswith("__anon")]
        at_namespace_level = [full for full in types if full.rpartition("::")[0] not in types]
        members = {full: sum(1 for _, scope in functions if scope == full) for full in at_namespace_level}
        with_members = [full for full in at_namespace_level if members[full]]
        free = sum(1 for _, scope in functions if scope not in types)
        if len(with_members) != 1 or free >= members[with_members[0]]:
            continue
        main_class = types[with_members[0]]
        if snake_free(main_class) != snake_free(path.stem):
            findings.append(f"{path.relative_to(ROOT)}: its main class is {main_class}; name the file after it "
                            f"or say why not in NAMED_FOR_THEIR_TOPIC")
    return findings


def page_script_findings():
    findings = []
    for path in sorted(APP.rglob("*.js")) + sorted(APP.rglob("*.mjs")):
        # On standard input as a module: given a .js path, node takes it for CommonJS and lets a module's
        # syntax errors through.
        with path.open("rb") as source:
            result = subprocess.run(["node", "--input-type=module", "--check"], stdin=source,
                                    capture_output=True, text=True)
        if result.returncode != 0:
            error = next((line for line in result.stderr.splitlines() if "Error" in line), result.stderr.strip())
            findings.append(f"{path.relative_to(ROOT)}: does not parse: {error}")
    return findings


def app_line_findings():
    findings = []
    for path in sorted(APP.rglob("*")):
        if path.suffix not in (".js", ".mjs", ".css") or path == BUNDLE:
            continue
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            if len(line) > APP_LINE_LIMIT and not ONE_TEXT.match(line):
                findings.append(f"{path.relative_to(ROOT)}:{number}: {len(line)} characters (limit {APP_LINE_LIMIT})")
    return findings


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    failed = False
    for title, findings in (("layers", layer_findings()), ("widget units", widget_unit_findings(sys.argv[1])),
                            ("function length", long_function_findings()), ("file names", main_class_findings()),
                            ("page scripts", page_script_findings()), ("page line length", app_line_findings())):
        for finding in findings:
            print(f"[check] {title}: {finding}")
        failed |= bool(findings)
    if failed:
        sys.exit(1)
    print("[check] house: clean")


if __name__ == "__main__":
    main()
