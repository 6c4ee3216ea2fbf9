#!/usr/bin/env python3
"""The house rules the compiler does not check; exits 1 on the first kind of finding it reports.

- Layers point down, in the order text < platform < base < core < server < app < gui < main.cpp: a
  file includes only headers of its own layer and those below; app/'s headers also never include
  server/ (the application forward-declares what it owns).
- No widget unit compiles Beast or Asio: the window reaches the core through narrow headers.
- No function in src/ is longer than 80 lines, its first and last line counted, unless a comment
  right above it says why ("Long on purpose: ...").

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


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    failed = False
    for title, findings in (("layers", layer_findings()), ("widget units", widget_unit_findings(sys.argv[1])),
                            ("function length", long_function_findings())):
        for finding in findings:
            print(f"[check] {title}: {finding}")
        failed |= bool(findings)
    if failed:
        sys.exit(1)
    print("[check] house: clean")


if __name__ == "__main__":
    main()
