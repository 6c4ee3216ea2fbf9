#!/usr/bin/env bash
# The cross-built Windows program under Wine: its imports, its unit tests, a headless smoke test (start,
# --help, uploads with curl from the Linux side over loopback, the resumable route from Python
# (tests/windows/resumable_route.py), the shortcut file, Ctrl+C), the phone page in Chromium against it
# (tests/e2e/windows.test.mjs), then the desktop test (tests/windows/desktop.sh: window, QR code, list,
# tray). Everything runs in a private Wine prefix and home folder in a temporary folder; wineserver is
# ended and the folder removed however the run ends.
#   tests/windows/run.sh [BUILD_DIR]      (default: build-windows)
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$(cd "${1:-$ROOT/build-windows}" && pwd)"
UNIT_TESTS_TIMEOUT=300
STEP_TIMEOUT=60

WORK="$(mktemp -d /tmp/vyrel-wine.XXXXXX)"
export WINEPREFIX="$WORK/prefix"
# Wine links the prefix's Downloads, Desktop and Documents into the home folder: a private one.
export HOME="$WORK/home"
mkdir -p "$HOME"
export WINEDLLOVERRIDES="mscoree,mshtml="  # no Mono or Gecko installer (they would download)
export WINEDEBUG=-all
export LANG=C.UTF-8  # Wine turns our UTF-8 arguments into the wide command line by the locale
unset DISPLAY WAYLAND_DISPLAY  # headless: no window ever reaches a real screen

SERVER_PID=""
cleanup() {
    local status=$?
    [[ -n "$SERVER_PID" ]] && kill -KILL "$SERVER_PID" 2>/dev/null || true
    # A process left behind (explorer.exe after a shell call, winedevice.exe) would keep the
    # prefix busy: end them all, in both prefixes.
    wineserver -k 2>/dev/null || true
    WINEPREFIX="$WORK/page-prefix" wineserver -k 2>/dev/null || true
    rm -rf "$WORK"
    exit "$status"
}
trap cleanup EXIT
trap "exit 130" INT  # a stopped run is a failed run
trap "exit 143" TERM

say() { echo "[windows] $*"; }
fail() {
    say "FAILED: $*"
    exit 1
}

# ---- one self-contained program -------------------------------------------------------------------
# A GUI-subsystem executable that needs nothing but DLLs every Windows 10 and 11 has (no MinGW
# runtime, no Qt DLLs).
SYSTEM_DLLS=" advapi32.dll authz.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll d3d11.dll d3d9.dll \
dnsapi.dll dwmapi.dll dxgi.dll gdi32.dll imm32.dll iphlpapi.dll kernel32.dll msvcrt.dll mswsock.dll \
netapi32.dll ole32.dll oleaut32.dll rpcrt4.dll setupapi.dll shcore.dll shell32.dll shlwapi.dll user32.dll \
userenv.dll uxtheme.dll version.dll winhttp.dll winmm.dll wintrust.dll ws2_32.dll wtsapi32.dll \
api-ms-win-core-synch-l1-2-0.dll api-ms-win-core-winrt-l1-1-0.dll api-ms-win-core-winrt-string-l1-1-0.dll "
say "imports of vyrel.exe"
headers=$(x86_64-w64-mingw32-objdump -p "$BUILD/vyrel.exe")
grep -Eq "^Subsystem[[:space:]]+00000002" <<<"$headers" || fail "vyrel.exe is not a GUI-subsystem program"
imports=$(sed -n 's/^\tDLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z' | sort -u)
[[ -n "$imports" ]] || fail "no import table read from vyrel.exe"
for dll in $imports; do
    [[ "$SYSTEM_DLLS" == *" $dll "* ]] || fail "vyrel.exe imports $dll, which is not one of Windows' own DLLs"
done
say "imports: $(echo $imports)"

# ---- signed programs for the signature check -------------------------------------------------------
# Copies of a program signed with a certificate made here (osslsigncode): one whose signer is not
# Cloudflare, and one changed after signing. The unit tests skip the check when these are missing.
SIGNED="$WORK/signed"
mkdir -p "$SIGNED"
if command -v osslsigncode >/dev/null && command -v openssl >/dev/null; then
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -keyout "$SIGNED/key.pem" -out "$SIGNED/cert.pem" \
        -subj "/CN=Someone Else/O=Someone Else" -addext "extendedKeyUsage=codeSigning" 2>/dev/null
    osslsigncode sign -certs "$SIGNED/cert.pem" -key "$SIGNED/key.pem" -in "$BUILD/vyrel.exe" \
        -out "$SIGNED/other_signer.exe" >/dev/null
    # One byte of the code changed: the signature no longer matches.
    python3 - "$SIGNED/other_signer.exe" "$SIGNED/tampered.exe" <<'PY'
import sys
data = bytearray(open(sys.argv[1], "rb").read())
data[0x1000] ^= 0xFF
open(sys.argv[2], "wb").write(data)
PY
    export VYREL_SIGNED_PROGRAMS_DIR="Z:${SIGNED//\//\\}"
fi

# ---- unit tests ------------------------------------------------------------------------------------
# Suites that need Linux peers (the python3 HTTPS server with an openssl-made CA, the stand-in
# cloudflared shell script) are left to the Linux run.
LINUX_PEER_SUITES="DownloadTest.*:TunnelDownloadTest.*:TunnelTest.*:TunnelFirstStartTest.*"
say "unit tests (first run creates the Wine prefix)"
started=$(date +%s)
timeout "$UNIT_TESTS_TIMEOUT" wine "$BUILD/tests/vyrel_unit_tests.exe" --gtest_brief=1 \
    --gtest_filter="-$LINUX_PEER_SUITES" || fail "unit tests"
say "unit tests took $(($(date +%s) - started)) s"

# ---- smoke test ------------------------------------------------------------------------------------
INSTALL="$WORK/install"
SAVE_PARENT="$WORK/save"
SAVE_NAME="Kayıt Klasörü"  # the save folder's name needs more than the ANSI code page
mkdir -p "$INSTALL" "$SAVE_PARENT"
cp "$BUILD/vyrel.exe" "$INSTALL/"
cp -r "$BUILD/app" "$INSTALL/app"
to_windows() { echo "Z:${1//\//\\}"; }  # Wine's Z: drive is the Linux root

say "--help"
help_text=$(timeout "$STEP_TIMEOUT" wine "$INSTALL/vyrel.exe" --help) || fail "--help did not end with 0"
# Without any standard streams (as when started without a console) every line is dropped quietly.
timeout "$STEP_TIMEOUT" wine "$INSTALL/vyrel.exe" --help >&- 2>&- || fail "--help without streams did not end with 0"
grep -q -- "--port PORT" <<<"$help_text" || fail "--help printed no option table"
grep -q "default: 5252" <<<"$help_text" || fail "--help shows no default port"

PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
LOG="$WORK/vyrel.log"
say "starting headless on port $PORT"
# Typed in a console (Wine's cmd): the GUI-subsystem program joins cmd's console, so its lines reach
# the log through it and Ctrl+C reaches the program. cmd ends with the program's exit status.
timeout 300 wine cmd /c "$(to_windows "$INSTALL/vyrel.exe")" --headless --port "$PORT" \
    --save-dir "$(to_windows "$SAVE_PARENT/$SAVE_NAME")" >"$LOG" 2>&1 &
SERVER_PID=$!

for _ in $(seq 1 "$STEP_TIMEOUT"); do
    curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$PORT/api/info" && break
    kill -0 "$SERVER_PID" 2>/dev/null || { cat "$LOG"; fail "the program ended before it served"; }
    sleep 1
done
curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$PORT/api/info" || { cat "$LOG"; fail "no answer on port $PORT"; }

# A raw body under a name with Turkish letters and an emoji, bytes that are not text among them.
printf 'merhaba \xff\x00 d\xc3\xbcnya\r\n' >"$WORK/raw.bin"
reply=$(curl -sS --max-time 30 --data-binary @"$WORK/raw.bin" \
    "http://127.0.0.1:$PORT/api/upload?filename=%C3%A7i%C3%A7ek%20%F0%9F%98%80.txt")
grep -q '"status":"success"' <<<"$reply" || fail "raw upload: $reply"
cmp "$WORK/raw.bin" "$SAVE_PARENT/$SAVE_NAME/çiçek 😀.txt" || fail "the raw upload was not saved byte for byte"

# A form upload under a Windows device name: saved under another name, never opened as a device.
head -c 3000000 /dev/urandom >"$WORK/photo.jpg"
reply=$(curl -sS --max-time 60 -F "file=@$WORK/photo.jpg;filename=CON.jpg" "http://127.0.0.1:$PORT/api/upload")
grep -q '"name":"_CON.jpg"' <<<"$reply" || fail "form upload: $reply"
cmp "$WORK/photo.jpg" "$SAVE_PARENT/$SAVE_NAME/_CON.jpg" || fail "the form upload was not saved byte for byte"

# The same name again is numbered; nothing is overwritten.
curl -sS --max-time 30 --data-binary @"$WORK/raw.bin" \
    "http://127.0.0.1:$PORT/api/upload?filename=%C3%A7i%C3%A7ek%20%F0%9F%98%80.txt" >/dev/null
[[ -f "$SAVE_PARENT/$SAVE_NAME/çiçek 😀_1.txt" ]] || fail "a second upload of one name was not numbered"

info=$(curl -sS --max-time 10 "http://127.0.0.1:$PORT/api/info")
grep -q "\"port\":$PORT" <<<"$info" || fail "info: $info"
grep -q '"total_files":3' <<<"$info" || fail "info counts the files wrongly: $info"

# The folder opens through the shell (Wine's explorer.exe; wineserver -k ends it afterwards).
reply=$(curl -sS --max-time 30 -X POST "http://127.0.0.1:$PORT/api/open-folder")
grep -q '"status":"ok"' <<<"$reply" || fail "open-folder: $reply"
# The shortcut file, read back with Python's own property-list reader: the whole tree, its key order
# and its raw encoding, with the upload address the program reports.
status=$(curl -s -o "$WORK/shortcut.plist" -w '%{http_code}' --max-time 10 "http://127.0.0.1:$PORT/shortcut/download")
[[ "$status" == 200 ]] || fail "shortcut download answered $status"
upload_url=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["upload_url"])' "$info")
python3 "$ROOT/tests/tools/check_shortcut.py" "$WORK/shortcut.plist" \
    "$(printf '%s' "$upload_url" | od -An -tx1 | tr -d ' \n')" - || fail "the shortcut file is not as it must be"

# The settings file beside the executable holds the save folder (backslashes doubled, UTF-8 as is).
grep -q 'Kayıt Klasörü' "$INSTALL/vyrel_settings.json" || fail "the settings file lacks the save folder"
grep -q '\\\\' "$INSTALL/vyrel_settings.json" || fail "the settings file's path is not escaped"

# A text from a phone: kept in vyrel_texts.json beside the executable, written to a temporary file
# and renamed over the last one (the second text replaces a file that is there).
for text in 'ilk metin' 'https://example.com/ikinci'; do
    reply=$(curl -sS --max-time 10 -H 'Content-Type: application/json' \
        --data-binary "{\"text\": \"$text\"}" "http://127.0.0.1:$PORT/api/text")
    grep -q '"status":"ok"' <<<"$reply" || fail "text: $reply"
done
for _ in $(seq 1 "$STEP_TIMEOUT"); do
    grep -q 'ikinci' "$INSTALL/vyrel_texts.json" 2>/dev/null && break
    sleep 1
done
python3 -c 'import json, sys; texts = [t["text"] for t in json.load(open(sys.argv[1], encoding="utf-8"))["texts"]]; sys.exit(texts != ["https://example.com/ikinci", "ilk metin"])' \
    "$INSTALL/vyrel_texts.json" || fail "the texts file: $(cat "$INSTALL/vyrel_texts.json" 2>&1)"
[[ ! -e "$INSTALL/vyrel_texts.json.tmp" ]] || fail "the texts' temporary file was left behind"

# The route the page sends every file through: chunks in any order, the reply that finishes the file,
# the same reply for a chunk sent again, the file byte for byte, the work folder gone.
say "resumable uploads"
VYREL_PORT="$PORT" VYREL_SAVE_DIR="$SAVE_PARENT/$SAVE_NAME" VYREL_INSTALL_DIR="$INSTALL" \
    timeout 300 python3 "$ROOT/tests/windows/resumable_route.py" || { cat "$LOG"; fail "the resumable upload route"; }

say "Ctrl+C"
# To the program's own process (Wine turns SIGINT into the console's Ctrl+C event there).
PROGRAM_PID=$(pgrep -f "^Z:.*vyrel\.exe --headless --port $PORT") || fail "no vyrel.exe process"
kill -INT "$PROGRAM_PID"
for _ in $(seq 1 20); do
    kill -0 "$SERVER_PID" 2>/dev/null || break
    sleep 0.5
done
if kill -0 "$SERVER_PID" 2>/dev/null; then
    cat "$LOG"
    fail "still running 10 s after Ctrl+C"
fi
wait "$SERVER_PID" && exit_status=0 || exit_status=$?
SERVER_PID=""
cat "$LOG"
[[ $exit_status -eq 0 ]] || fail "exit status $exit_status after Ctrl+C"

grep -q "Kayıt Klasörü   : Z:" "$LOG" || fail "the banner does not show the save folder in UTF-8"
grep -q "\[Vyrel\] Kapatılıyor..." "$LOG" || fail "no exit line"
grep -q "Could not open explorer" "$LOG" && fail "the shell could not open the folder"
# Wine has no DnsServiceRegister: the program says so and serves all the same.
if grep -q "DnsServiceRegister is not available" "$LOG"; then
    say "mDNS: the responder is missing here, as expected under Wine"
else
    grep -q "\[mDNS\] Registered service" "$LOG" || fail "neither an mDNS registration nor its warning"
fi
# ---- the phone page in Chromium ---------------------------------------------------------------------
# The page the program serves, opened by the PC's .local name as a phone on the LAN would, sending
# through the resumable route: several files, many chunks, a cancel, a reload, a restart of vyrel.exe
# (tests/e2e/support.mjs runs a .exe under Wine). In a Wine prefix and home folder of its own (made by
# its first start): Wine keeps the fonts it found in the prefix's registry; the page's runs left the
# shared prefix without the host's Noto Color Emoji there, and in such a prefix the desktop program
# faults at start in Qt's GDI font engine (QString::fromUtf16 on a font name).
say "the phone page in Chromium against vyrel.exe"
[[ -d "$ROOT/tests/e2e/node_modules/playwright-core" ]] || fail "playwright-core is missing: run scripts/install-deps.sh"
mkdir -p "$WORK/page-home"
started=$(date +%s)
(cd "$ROOT/tests/e2e" && VYREL_BIN="$BUILD/vyrel.exe" WINEPREFIX="$WORK/page-prefix" HOME="$WORK/page-home" \
    timeout 600 node --test-reporter=tap windows.test.mjs) || fail "the phone page against vyrel.exe"
WINEPREFIX="$WORK/page-prefix" wineserver -k 2>/dev/null || true
say "the page took $(($(date +%s) - started)) s"

# ---- the desktop: window, QR code, list, tray --------------------------------------------------
"$ROOT/tests/windows/desktop.sh" "$BUILD" "$WORK"
say "all passed"
