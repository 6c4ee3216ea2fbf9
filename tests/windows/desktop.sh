#!/usr/bin/env bash
# The Windows desktop program under Wine's virtual desktop (with its taskbar, so the tray icon has a
# host) on a private Xvfb screen. Checked from outside, as a user would see it: the window's exact
# title and client size (through Win32, tests/windows/window_probe.cpp), the QR code in a screenshot
# (zbarimg) against the program's local address, a file uploaded with curl appearing in the window's
# list (tesseract reads the screenshot), the sharing page (a file picked in the "Telefona gönder…"
# file dialog, then listed by GET /api/outbox and downloaded with curl whole and as a range, byte for
# byte; a text typed in the window's box reaching a WebSocket client; a text sent by POST /api/text
# shown in the "Metinler" list; the page's card in Chromium downloading the file and sending a text
# the window lists, tests/e2e/windows_card.mjs; buttons and words found by reading the screen,
# scripts/find-words.sh),
# closing the window leaving the program in the tray, later
# starts from the same folder (headless: status 1; desktop: the hidden window back in the foreground,
# status 0, nothing added to the screen), the tray menu's "Çıkış" ending it with status 0, and a
# start whose port another program holds (a message box naming the port, then status 1).
#   tests/windows/desktop.sh BUILD_DIR WORK_DIR
# Run by tests/windows/run.sh in its Wine prefix (WINEPREFIX); that script ends wineserver however
# this one ends. WINDOWS_SCREENSHOT_DIR, when set, receives the window's screenshots.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/../.." && pwd)"
BUILD="$1"
DESK="$2/desktop"
TITLE="Vyrel — Kayıpsız Dosya Aktarımı"
DEADLINE=60  # seconds for each thing waited for
PROBE="$BUILD/tests/window_probe.exe"
mkdir -p "$DESK"

say() { echo "[windows desktop] $*"; }
# A failed run leaves its screenshots and the program's log in BUILD_DIR/windows-desktop-failure/.
fail() {
    say "FAILED: $*"
    [[ -f "$DESK/vyrel.log" ]] && cat "$DESK/vyrel.log"
    rm -rf "$BUILD/windows-desktop-failure"
    mkdir -p "$BUILD/windows-desktop-failure"
    cp "$DESK"/*.png "$DESK"/*.log "$BUILD/windows-desktop-failure/" 2>/dev/null || true
    say "screenshots and log: $BUILD/windows-desktop-failure/"
    exit 1
}
to_windows() { echo "Z:${1//\//\\}"; }
# Waits for the program (APP_PID) to end after WHAT happened; its status in exit_status.
wait_for_program() {
    for _ in $(seq 1 $((DEADLINE * 2))); do
        kill -0 "$APP_PID" 2>/dev/null || break
        sleep 0.5
    done
    kill -0 "$APP_PID" 2>/dev/null && fail "still running after $1"
    wait "$APP_PID" && exit_status=0 || exit_status=$?
    APP_PID=""
}

APP_PID=""
XVFB_PID=""
HOLDER_PID=""
WS_PID=""
cleanup() {
    local status=$?
    [[ -n "$APP_PID" ]] && kill -KILL "$APP_PID" 2>/dev/null || true
    [[ -n "$HOLDER_PID" ]] && kill "$HOLDER_PID" 2>/dev/null || true
    [[ -n "$WS_PID" ]] && kill "$WS_PID" 2>/dev/null || true
    wineserver -k 2>/dev/null || true  # before the screen it draws on goes away
    [[ -n "$XVFB_PID" ]] && kill "$XVFB_PID" 2>/dev/null || true
    exit "$status"
}
trap cleanup EXIT
trap "exit 130" INT  # a stopped run is a failed run
trap "exit 143" TERM

# ---- a screen and Wine's desktop on it -------------------------------------------------------------
Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$DESK/display" 2>"$DESK/xvfb.log" &
XVFB_PID=$!
for _ in $(seq 1 $((DEADLINE * 10))); do
    [[ -s "$DESK/display" ]] && break
    sleep 0.1
done
[[ -s "$DESK/display" ]] || fail "Xvfb did not start: $(cat "$DESK/xvfb.log")"
export DISPLAY=":$(head -n1 "$DESK/display")"

# The desktop named "shell" is Wine's virtual desktop with a taskbar and its notification area. The
# prefix's desktop was made without a display by the headless test: it restarts in this mode.
wineserver -k 2>/dev/null || true
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d 1280x800 /f >/dev/null 2>&1
wineserver -k 2>/dev/null || true
# Of the Linux fonts Wine would take through fontconfig, only DejaVu (a Windows PC has its own set):
# with the host's whole set (fonts-noto-color-emoji among them) Wine 8 hands Qt outline metrics
# whose font name sits at an odd address, and Qt's UTF-16 read of it faults.
cat >"$DESK/fonts.conf" <<EOF
<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "fonts.dtd">
<fontconfig>
  <dir>/usr/share/fonts/truetype/dejavu</dir>
  <cachedir>$DESK/fontconfig-cache</cachedir>
</fontconfig>
EOF
export FONTCONFIG_FILE="$DESK/fonts.conf"
# Wine finds its own fonts only in the prefix's Fonts folder (without them the caption buttons show
# letters instead of their glyphs).
mkdir -p "$WINEPREFIX/drive_c/windows/Fonts"
cp /usr/share/wine/fonts/* "$WINEPREFIX/drive_c/windows/Fonts/"

# ---- the program -----------------------------------------------------------------------------------
INSTALL="$DESK/install"
SAVE="$DESK/save"
mkdir -p "$INSTALL" "$SAVE"
cp "$BUILD/vyrel.exe" "$INSTALL/"
cp -r "$BUILD/app" "$INSTALL/app"
free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }
PORT=$(free_port)
SECOND_PORT=$(free_port)

say "starting the desktop program on port $PORT"
wine "$INSTALL/vyrel.exe" --port "$PORT" --save-dir "$(to_windows "$SAVE")" >"$DESK/vyrel.log" 2>&1 &
APP_PID=$!

geometry=$(wine "$PROBE" wait "$TITLE" "$DEADLINE" | tr -d '\r') ||
    fail "no window titled \"$TITLE\"; windows shown: $(wine "$PROBE" list | tr -d '\r' | paste -sd'|')"
read -r _ client_w client_h <<<"$(grep '^client' <<<"$geometry")"
read -r _ client_x client_y <<<"$(grep '^screen' <<<"$geometry")"
read -r _ frame_x frame_y frame_w frame_h <<<"$(grep '^frame' <<<"$geometry")"
say "window \"$TITLE\": client area ${client_w}x${client_h} at $client_x,$client_y"
[[ "$client_w" == 920 && "$client_h" == 600 ]] || fail "client area is ${client_w}x${client_h}, not 920x600"

for _ in $(seq 1 "$DEADLINE"); do
    info=$(curl -s --max-time 2 "http://127.0.0.1:$PORT/api/info") && break
    sleep 1
done
[[ -n "${info:-}" ]] || fail "no answer on port $PORT"
local_url=$(python3 -c 'import json, sys; print(json.loads(sys.argv[1])["local_url"])' "$info")

# The client area (and, for the docs, the whole window) out of a screenshot of the screen.
shoot_client() { import -window root -crop "${client_w}x${client_h}+${client_x}+${client_y}" +repage "$1"; }

# ---- the QR code -----------------------------------------------------------------------------------
# Waited for: the window paints its QR code once the server's address is known.
qr=""
for _ in $(seq 1 "$DEADLINE"); do
    shoot_client "$DESK/client.png"
    qr=$(zbarimg --quiet --raw "$DESK/client.png" 2>/dev/null | tr -d '\r') && [[ -n "$qr" ]] && break
    sleep 1
done
[[ "$qr" == "$local_url" ]] || fail "the QR code reads \"$qr\", not \"$local_url\""
say "QR code: $qr"

# ---- a file sent from the Linux side appears in the list -------------------------------------------
# A name without a "j": in the list's cells under Wine the letter's hook is cut off, and the reader
# then sees another name.
head -c 250000 /dev/urandom >"$DESK/Kumsal.png"
reply=$(curl -sS --max-time 30 -F "file=@$DESK/Kumsal.png" "http://127.0.0.1:$PORT/api/upload")
grep -q '"status":"success"' <<<"$reply" || fail "upload: $reply"
cmp "$DESK/Kumsal.png" "$SAVE/Kumsal.png" || fail "the upload was not saved byte for byte"
seen=""
for _ in $(seq 1 "$DEADLINE"); do
    shoot_client "$DESK/client.png"
    # The history card alone (the window's right part, from x = 360), at three times the size: the
    # list's small type reads reliably then.
    convert "$DESK/client.png" -crop "$((client_w - 360))x${client_h}+360+0" +repage -resize 300% \
        "$DESK/client-large.png"
    seen=$(tesseract "$DESK/client-large.png" - -l tur+eng 2>/dev/null || true)
    grep -Eq "Kumsal[ .]*png" <<<"$seen" && break
    sleep 1
done
grep -Eq "Kumsal[ .]*png" <<<"$seen" || fail "the window's list does not show Kumsal.png; read: $seen"
say "the list shows Kumsal.png"
if [[ -n "${WINDOWS_SCREENSHOT_DIR:-}" ]]; then
    mkdir -p "$WINDOWS_SCREENSHOT_DIR"
    import -window root -crop "${frame_w}x${frame_h}+${frame_x}+${frame_y}" +repage \
        "$WINDOWS_SCREENSHOT_DIR/windows-wine.png"
    say "screenshot: $WINDOWS_SCREENSHOT_DIR/windows-wine.png"
fi

# ---- the sharing page: a file offered from the window, texts both ways -----------------------------
# The words of the client area as a user reads them (scripts/find-words.sh), in screen coordinates.
find_words() {
    shoot_client "$DESK/client.png"
    "$ROOT/scripts/find-words.sh" "$DESK/client.png" "$@" |
        while read -r x y left; do echo "$((client_x + x)) $((client_y + y)) $((client_x + left))"; done
}
# Waits for a word to show (find_words' arguments); its first place, "x y left", in FOUND.
wait_for_word() {
    FOUND=""
    for _ in $(seq 1 "$DEADLINE"); do
        # awk reads every line: head would leave after the first, and the next line's writer would
        # end on a broken pipe, which pipefail makes the script's own failure.
        FOUND=$(find_words "$@" | awk 'NR == 1')
        [[ -n "$FOUND" ]] && return 0
        sleep 1
    done
    fail "the window shows no \"$1\"; read: $(tesseract "$DESK/client.png" - -l tur+eng 2>/dev/null | tr '\n' ' ')"
}
click_at() { xdotool mousemove "$1" "$2" click 1; }
# JSON KEY...: the value under the keys (list indexes as numbers).
json_field() {
    python3 -c 'import json, sys
value = json.loads(sys.argv[1])
for key in sys.argv[2:]:
    value = value[int(key) if key.isdigit() else key]
print(value)' "$@"
}

# The header's first action shows the sharing page.
wait_for_word "Telefon"
read -r x y _ <<<"$FOUND"
click_at "$x" "$y"
# Either column's title (the reader now and then takes the B of "Bilgisayardan" for an S or an 8).
wait_for_word ".ilgisayardan|Metinler"
say "the sharing page is shown"

# "Telefona gönder…" opens the system's file dialog; the file's whole path typed in its name field
# and Enter offer it, as a user would pick it.
OFFERED="$DESK/Deniz.bin"
head -c 3500000 /dev/urandom >"$OFFERED"
PICK_TITLE="Telefona gönderilecek dosyalar"
wait_for_word "Telefona" "g(o|ö)nder(\.|…)*"
read -r x y _ <<<"$FOUND"
click_at "$x" "$y"
wine "$PROBE" wait "$PICK_TITLE" "$DEADLINE" >/dev/null ||
    fail "no file dialog titled \"$PICK_TITLE\"; windows shown: $(wine "$PROBE" list | tr -d '\r' | paste -sd'|')"
sleep 1  # the dialog's name field takes keys once the dialog has drawn
xdotool type --delay 20 "$(to_windows "$OFFERED")"
xdotool key Return
wine "$PROBE" hidden "$PICK_TITLE" "$DEADLINE" || fail "the file dialog is still open after Enter"
outbox=""
for _ in $(seq 1 "$DEADLINE"); do
    outbox=$(curl -sS --max-time 10 "http://127.0.0.1:$PORT/api/outbox")
    grep -q '"Deniz.bin"' <<<"$outbox" && break
    sleep 1
done
[[ "$(json_field "$outbox" files 0 name)" == Deniz.bin ]] || fail "GET /api/outbox does not list Deniz.bin: $outbox"
[[ "$(json_field "$outbox" files 0 size)" == 3500000 ]] || fail "the offer's size is wrong: $outbox"
offer_url="http://127.0.0.1:$PORT$(json_field "$outbox" files 0 url)"
say "picked in the file dialog and offered: $outbox"

# The whole file, then one range of it, as a phone's download and its resumption fetch them.
status=$(curl -sS --max-time 60 -o "$DESK/downloaded.bin" -D "$DESK/download-head.txt" -w '%{http_code}' "$offer_url")
[[ "$status" == 200 ]] || fail "the offered file's download answered $status"
cmp "$OFFERED" "$DESK/downloaded.bin" || fail "the offered file did not download byte for byte"
grep -qi "^Content-Disposition: attachment; .*filename\*=UTF-8''Deniz.bin" "$DESK/download-head.txt" ||
    fail "the download is not an attachment named Deniz.bin: $(cat "$DESK/download-head.txt")"
status=$(curl -sS --max-time 60 -o "$DESK/range.bin" -D "$DESK/range-head.txt" -w '%{http_code}' \
    -r 1000000-1999999 "$offer_url")
[[ "$status" == 206 ]] || fail "a range of the offered file answered $status"
grep -qi "^Content-Range: bytes 1000000-1999999/3500000" "$DESK/range-head.txt" ||
    fail "the range's Content-Range: $(cat "$DESK/range-head.txt")"
[[ $(stat -c %s "$DESK/range.bin") == 1000000 ]] && cmp -i 1000000:0 -n 1000000 "$OFFERED" "$DESK/range.bin" ||
    fail "the range is not the file's bytes 1000000 to 1999999"
say "downloaded whole and as a range, byte for byte"

# A text typed in the window's text box and sent with Enter reaches a page's live channel.
# The client ends when its commands end: they come from a pipe held open here until it is done.
mkfifo "$DESK/ws-commands"
exec 7<>"$DESK/ws-commands"
node "$ROOT/tests/integration/ws_client.mjs" "ws://127.0.0.1:$PORT/ws" 1 <"$DESK/ws-commands" 7>&- >"$DESK/ws.log" 2>&1 &
WS_PID=$!
for _ in $(seq 1 $((DEADLINE * 10))); do
    grep -q '"event":"open"' "$DESK/ws.log" && break
    sleep 0.1
done
grep -q '"event":"open"' "$DESK/ws.log" || fail "no live channel: $(cat "$DESK/ws.log")"
wait_for_word "G(o|ö)nder"
read -r _ y left <<<"$FOUND"
click_at $((left - 60)) "$y"
PC_TEXT="Vyrel masasindan https://example.com/deniz"
xdotool type --delay 20 "$PC_TEXT"
xdotool key Return
for _ in $(seq 1 "$DEADLINE"); do
    grep -q '\\"event\\":\\"pc_text\\"' "$DESK/ws.log" && break
    sleep 1
done
exec 7>&-
wait "$WS_PID" || true
WS_PID=""
python3 - "$DESK/ws.log" "$PC_TEXT" <<'PY' || fail "the page's live channel did not get the window's text: $(cat "$DESK/ws.log")"
import json, sys
messages = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8") if '"message"' in line]
events = [json.loads(m["text"]) for m in messages]
said = [e["data"] for e in events if e["event"] == "pc_text"]
sys.exit(not (len(said) == 1 and said[0]["text"] == sys.argv[2] and said[0]["is_link"] is False))
PY
say "the window's text reached the page's live channel"

# A text from a phone shows in the window's "Metinler" list.
reply=$(curl -sS --max-time 10 -H 'Content-Type: application/json' \
    --data-binary '{"text": "Feneri gece sekizde yakin"}' "http://127.0.0.1:$PORT/api/text")
grep -q '"status":"ok"' <<<"$reply" || fail "text to the PC: $reply"
wait_for_word "Feneri|sekizde"
say "the phone's text shows in the window's list"

# The page's card against the program (tests/e2e/windows_card.mjs): it downloads the offered file
# with "İndir" byte for byte and sends a text from its box, which the window then lists.
card=$(cd "$ROOT/tests/e2e" && timeout 180 node windows_card.mjs "$PORT" "$OFFERED" "Tekne saati yedide" 2>&1) ||
    fail "the page's card against the program: $card"
say "the page: $card"
wait_for_word "Tekne|yedide"
say "the page's text shows in the window's list"
[[ -n "${WINDOWS_SCREENSHOT_DIR:-}" ]] && cp "$DESK/client.png" "$WINDOWS_SCREENSHOT_DIR/windows-wine-sharing.png"

# ---- closing the window leaves the program in the tray ---------------------------------------------
# The centres of the icons in the taskbar's notification area (its bottom right corner), one a line:
# the icon's picture is a near-black disc on the light taskbar.
tray_icons() {
    import -window root "$DESK/screen.png"
    /usr/bin/python3 - "$DESK/screen.png" <<'PY'  # Debian's Python, with Debian's PIL
import sys
from PIL import Image
screen = Image.open(sys.argv[1]).convert("RGB")
width, height = screen.size
columns = sorted({x for y in range(height - 24, height) for x in range(width - 300, width)
                  if max(screen.getpixel((x, y))) < 48})
# Runs of dark columns, each an icon (the icons stand a few pixels apart).
runs = []
for x in columns:
    if runs and x - runs[-1][-1] <= 2:
        runs[-1].append(x)
    else:
        runs.append([x])
for run in runs:
    if len(run) >= 8:  # a disc, not a stray dark pixel
        centre = (run[0] + run[-1]) // 2
        rows = [y for y in range(height - 24, height) if max(screen.getpixel((centre, y))) < 48]
        print(centre, (rows[0] + rows[-1]) // 2)
PY
}

wine "$PROBE" close "$TITLE" || fail "the window could not be asked to close"
wine "$PROBE" hidden "$TITLE" "$DEADLINE" || fail "the window is still shown after closing it"
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended when its window was closed"
icons=""
for _ in $(seq 1 "$DEADLINE"); do
    icons=$(tray_icons)
    [[ -n "$icons" ]] && break
    sleep 1
done
[[ -n "$icons" ]] || fail "no tray icon in the notification area"
say "window hidden; the program runs on with its tray icon at $(head -n1 <<<"$icons")"

# ---- the notification is the tray icon's balloon ---------------------------------------------------
# Hiding the window told so in a notification ("Vyrel Arka Planda Aktif"); a file sent now tells of
# itself too. Both come from the one tray icon: no second icon appears for them.
head -c 1000 /dev/urandom >"$DESK/Balon.png"
reply=$(curl -sS --max-time 30 -F "file=@$DESK/Balon.png" "http://127.0.0.1:$PORT/api/upload")
grep -q '"status":"success"' <<<"$reply" || fail "upload with the window hidden: $reply"
balloon=""
for _ in $(seq 1 "$DEADLINE"); do
    import -window root -crop 640x400+640+400 +repage -resize 300% "$DESK/balloon.png"
    balloon=$(tesseract "$DESK/balloon.png" - -l tur+eng 2>/dev/null || true)
    grep -Eq "Alındı|Arka Planda" <<<"$balloon" && break
    sleep 1
done
grep -Eq "Alındı|Arka Planda" <<<"$balloon" || fail "no notification balloon on the screen; read: $balloon"
icons=$(tray_icons)
[[ $(wc -l <<<"$icons") == 1 ]] || fail "the notification area holds $(wc -l <<<"$icons") Vyrel icons, not one"
say "the notification is the tray icon's balloon: $(grep -Eo '[^ ]*(Alındı|Arka Planda)[^ ]*' <<<"$balloon" | head -n1)"
# ---- a later start from the folder hands over to the running program --------------------------------
# A headless start says what runs and ends with 1, leaving the window hidden; a desktop start brings
# the window back and ends with 0, with nothing of its own left on the screen. The notification area
# holds what it held before: the running program's one tray icon.
second_start() {  # LOG ARGUMENTS...: the exit status of a start that must end by itself
    local log="$1" status=0
    shift
    timeout "$DEADLINE" wine "$INSTALL/vyrel.exe" "$@" >"$log" 2>&1 || status=$?
    echo "$status"
}
status=$(second_start "$DESK/second-headless.log" --headless --port "$SECOND_PORT")
[[ "$status" == 1 ]] || fail "a headless second start ended with $status: $(cat "$DESK/second-headless.log")"
grep -q "already runs from this folder (port $PORT, saving to" "$DESK/second-headless.log" ||
    fail "a headless second start did not say what runs: $(cat "$DESK/second-headless.log")"
wine "$PROBE" hidden "$TITLE" 0 || fail "a headless second start showed the window"
status=$(second_start "$DESK/second.log" --port "$SECOND_PORT")
[[ "$status" == 0 ]] || fail "a desktop second start ended with $status: $(cat "$DESK/second.log")"
grep -q "its window is brought to the front" "$DESK/second.log" || fail "second start: $(cat "$DESK/second.log")"
wine "$PROBE" wait "$TITLE" "$DEADLINE" >/dev/null || fail "the window did not come back after a second start"
windows=$(wine "$PROBE" count "$TITLE" | tr -d '\r')
[[ "$windows" == 1 ]] || fail "$windows windows titled \"$TITLE\" after a second start"
foreground=$(wine "$PROBE" foreground | tr -d '\r')
[[ "$foreground" == "$TITLE" ]] || fail "the window in the foreground is \"$foreground\", not Vyrel's"
icons_after=""
for _ in $(seq 1 10); do
    icons_after=$(tray_icons)
    [[ "$(wc -l <<<"$icons_after")" == "$(wc -l <<<"$icons")" ]] && break
    sleep 1
done
[[ "$(wc -l <<<"$icons_after")" == "$(wc -l <<<"$icons")" ]] ||
    fail "the notification area held $(wc -l <<<"$icons") icons before a second start and $(wc -l <<<"$icons_after") after"
cp "$DESK/screen.png" "$DESK/second-start.png"
[[ -n "${WINDOWS_SCREENSHOT_DIR:-}" ]] && cp "$DESK/second-start.png" "$WINDOWS_SCREENSHOT_DIR/windows-wine-second-start.png"
say "a second start brought the window back to the front and ended with 0; one window, $(wc -l <<<"$icons") icons in the notification area as before"
wine "$PROBE" close "$TITLE" || fail "the window could not be asked to close again"
wine "$PROBE" hidden "$TITLE" "$DEADLINE" || fail "the window is still shown after closing it again"

# ---- the tray menu's "Çıkış" ends it with status 0 ------------------------------------------------
# The menu opens beside the icon, in the screen's bottom right quarter; read at three times the size
# (the menu's small type reads reliably then), each word with its box, and mapped back to the screen.
find_exit_item() {
    import -window root -crop 640x400+640+400 +repage -resize 300% "$DESK/menu.png"
    tesseract "$DESK/menu.png" - -l tur+eng tsv 2>/dev/null |
        awk -F'\t' '$12 == "Çıkış" { print int(640 + ($7 + $9 / 2) / 3), int(400 + ($8 + $10 / 2) / 3); exit }'
}
exit_at=""
while read -r icon_x icon_y && [[ -z "$exit_at" ]]; do
    xdotool mousemove "$icon_x" "$icon_y" click 3
    for _ in $(seq 1 10); do
        exit_at=$(find_exit_item)
        [[ -n "$exit_at" ]] && break
        sleep 1
    done
done <<<"$icons"
[[ -n "$exit_at" ]] || fail "the tray icon's menu with \"Çıkış\" did not open"
read -r exit_x exit_y <<<"$exit_at"
say "tray menu open; \"Çıkış\" at $exit_x,$exit_y"
if [[ -n "${WINDOWS_SCREENSHOT_DIR:-}" ]]; then
    import -window root -crop 420x200+860+600 +repage "$WINDOWS_SCREENSHOT_DIR/windows-wine-tray.png"
    say "screenshot: $WINDOWS_SCREENSHOT_DIR/windows-wine-tray.png"
fi
# Qt takes a click on a menu item once the pointer has been over it: move there, wait for the item
# to show itself chosen (its row, left of the text, changes colour), then click.
pixel() { import -window root -crop "1x1+$1+$2" +repage -format '%[pixel:p{0,0}]' info:-; }
row_colour=$(pixel $((exit_x - 35)) "$exit_y")
xdotool mousemove "$exit_x" "$exit_y"
for _ in $(seq 1 $((DEADLINE * 10))); do
    [[ "$(pixel $((exit_x - 35)) "$exit_y")" != "$row_colour" ]] && break
    xdotool mousemove_relative 1 0
    sleep 0.1
done
[[ "$(pixel $((exit_x - 35)) "$exit_y")" != "$row_colour" ]] || fail "\"Çıkış\" does not light up under the pointer"
xdotool click 1
wait_for_program "\"Çıkış\""
[[ $exit_status -eq 0 ]] || fail "exit status $exit_status after \"Çıkış\""
grep -q "\[Vyrel\] Kapatılıyor..." "$DESK/vyrel.log" || fail "no exit line"
say "\"Çıkış\" ended the program with status 0"

# ---- a port another program holds: a message box, then status 1 ------------------------------------
BOX_TITLE="Vyrel — Başlatılamadı"
python3 -c 'import socket, sys, time
s = socket.socket()
s.bind(("0.0.0.0", int(sys.argv[1])))
s.listen()
print("holding", flush=True)
time.sleep(300)' "$PORT" >"$DESK/holder.log" 2>&1 &
HOLDER_PID=$!
for _ in $(seq 1 $((DEADLINE * 10))); do
    grep -q holding "$DESK/holder.log" && break
    sleep 0.1
done
grep -q holding "$DESK/holder.log" || fail "nothing could hold port $PORT: $(cat "$DESK/holder.log")"
wine "$INSTALL/vyrel.exe" --port "$PORT" >"$DESK/taken.log" 2>&1 &
APP_PID=$!
box=$(wine "$PROBE" wait "$BOX_TITLE" "$DEADLINE" | tr -d '\r') ||
    fail "no message box titled \"$BOX_TITLE\"; windows shown: $(wine "$PROBE" list | tr -d '\r' | paste -sd'|')"
read -r _ box_x box_y box_w box_h <<<"$(grep '^frame' <<<"$box")"
# Read larger, like the list; a digit misread at one size (a 5 taken for a 3) reads right at another,
# so each try reads at another size.
box_text=""
for scale in 300 400 250 350 200 300 400 250 350 200; do
    import -window root -crop "${box_w}x${box_h}+${box_x}+${box_y}" +repage "$DESK/port-taken.png"
    convert "$DESK/port-taken.png" -resize "$scale%" "$DESK/port-taken-large.png"
    box_text=$(tesseract "$DESK/port-taken-large.png" - -l tur+eng 2>/dev/null || true)
    grep -q "$PORT numaralı port" <<<"$box_text" && grep -Eq -- "[-~–—]+port $((PORT + 1))" <<<"$box_text" && break
    sleep 1
done
grep -q "$PORT numaralı port" <<<"$box_text" || fail "the message box does not name port $PORT; read: $box_text"
grep -Eq -- "[-~–—]+port $((PORT + 1))" <<<"$box_text" || fail "the message box does not point to --port; read: $box_text"
kill -0 "$APP_PID" 2>/dev/null || fail "the program ended before its message box was closed"
wine "$PROBE" close "$BOX_TITLE" || fail "the message box could not be asked to close"
wait_for_program "its message box was closed"
kill "$HOLDER_PID" 2>/dev/null || true
HOLDER_PID=""
[[ $exit_status -eq 1 ]] || fail "exit status $exit_status after the port-taken message box"
line=$(grep "Cannot listen on 0.0.0.0:$PORT: bind: " "$DESK/taken.log" | tr -d '\r') ||
    fail "no console line for the taken port: $(cat "$DESK/taken.log")"
if grep -Eq "Unknown error|Windows error" <<<"$line"; then fail "the console line has no reason: $line"; fi
say "port $PORT held by another program: the message box, then status 1; $line"
