#!/usr/bin/env bash
# Regenerates docs/screenshot-light.png, docs/screenshot-dark.png and docs/screenshot-dark-en.png:
# runs the built program under a private Xvfb screen (no window manager, so no title bar), with a
# few received files in its list, and grabs the window in each look, then the dark one in English.
# The dark look and English are reached by clicking the theme and the language button. Then the
# sharing page, docs/screenshot-sharing-light.png and docs/screenshot-sharing-dark-en.png: two files
# offered through its "Telefona gönder…" file dialog and two texts from a phone; its header button is
# found by reading the window (scripts/find-words.sh).
# Usage: scripts/screenshots-desktop.sh [path/to/vyrel]   (default: build/vyrel)
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=${1:-$ROOT/build/vyrel}
OUT=${SCREENSHOT_DIR:-$ROOT/docs}

if [ -z "${VYREL_SCREENSHOT_INNER:-}" ]; then
    exec env VYREL_SCREENSHOT_INNER=1 xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" "$0" "$@"
fi

WORK=$(mktemp -d "${TMPDIR:-/tmp}/vyrel-shots.XXXXXX")
PID=
cleanup() {
    [ -n "$PID" ] && kill "$PID" 2>/dev/null && wait "$PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/install" "$WORK/home/Downloads/Vyrel" "$WORK/runtime"
chmod 700 "$WORK/runtime"
cp "$BIN" "$WORK/install/vyrel"
cp -r "$ROOT/app" "$WORK/install/app"
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')

# A history to show: files already in the folder, then one sent while the window is open.
SAVE="$WORK/home/Downloads/Vyrel"
head -c 2400000 /dev/zero > "$SAVE/IMG_0412.HEIC"; touch -d '2024-05-02 14:03:11' "$SAVE/IMG_0412.HEIC"
head -c 18400000 /dev/zero > "$SAVE/VID_2031.MOV"; touch -d '2024-05-02 14:05:40' "$SAVE/VID_2031.MOV"
head -c 312000 /dev/zero > "$SAVE/Sunum.pdf"; touch -d '2024-05-02 14:07:02' "$SAVE/Sunum.pdf"

HOME="$WORK/home" XDG_RUNTIME_DIR="$WORK/runtime" "$WORK/install/vyrel" --no-tray --port "$PORT" \
    > "$WORK/console.log" 2>&1 &
PID=$!

for _ in $(seq 100); do
    WID=$(xdotool search --name '^Vyrel — ' 2>/dev/null | head -n1 || true)
    [ -n "$WID" ] && break
    sleep 0.1
done
[ -n "${WID:-}" ] || { cat "$WORK/console.log"; echo "no window" >&2; exit 1; }

head -c 5300000 /dev/zero > "$WORK/Ekran Resmi.png"
curl -sS -o /dev/null -F "files=@$WORK/Ekran Resmi.png;type=image/png" "http://127.0.0.1:$PORT/api/upload"
sleep 1

mkdir -p "$OUT"
import -window "$WID" "$OUT/screenshot-light.png"

# Clicks the first word of the window matching PATTERN [NEXT] (scripts/find-words.sh).
click_word() {
    local x y
    for _ in $(seq 20); do
        import -window "$WID" "$WORK/read.png"
        read -r x y _ <<<"$("$ROOT/scripts/find-words.sh" "$WORK/read.png" "$@" | awk 'NR == 1')"
        [ -n "$x" ] && break
        sleep 0.5
    done
    [ -n "$x" ] || { echo "no \"$1\" in the window" >&2; exit 1; }
    xdotool mousemove --window "$WID" "$x" "$y" click 1
    xdotool mousemove --window "$WID" 500 580
    sleep 0.5
}
# Offers a file through the sharing page's file dialog: its whole path typed and Enter.
offer_through_dialog() {
    local dialog=""
    click_word "Telefona" "g(o|ö)nder(\.|…)*"
    for _ in $(seq 100); do
        dialog=$(xdotool search --name '^Telefona gönderilecek dosyalar$' 2>/dev/null | head -n1 || true)
        [ -n "$dialog" ] && break
        sleep 0.1
    done
    [ -n "$dialog" ] || { echo "no file dialog" >&2; exit 1; }
    sleep 0.5
    xdotool windowfocus --sync "$dialog"
    xdotool type --delay 10 "$1"
    xdotool key Return
    for _ in $(seq 100); do
        xdotool search --name '^Telefona gönderilecek dosyalar$' >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    echo "the file dialog stayed open" >&2
    exit 1
}
send_text() {
    python3 -c 'import json, sys; print(json.dumps({"text": sys.argv[1]}))' "$1" |
        curl -sS -o /dev/null -H "Content-Type: application/json" --data-binary @- "http://127.0.0.1:$PORT/api/text"
}

click_word "Telefon"
head -c 2400000 /dev/zero > "$WORK/Sunum 2027.pdf"
head -c 5300000 /dev/zero > "$WORK/tatil videosu.mp4"
offer_through_dialog "$WORK/Sunum 2027.pdf"
offer_through_dialog "$WORK/tatil videosu.mp4"
send_text "Akşam 7'de buluşuyoruz, adres aşağıda"
send_text "https://www.openstreetmap.org/#map=17/41.0370/28.9850"
sleep 1
import -window "$WID" "$OUT/screenshot-sharing-light.png"
click_word "Geçmiş"

# The theme button is in the header's right-hand group; find it by its colour-independent place:
# the header actions end 20 px + 5 px from the right edge, the theme button is the last of them.
eval "$(xdotool getwindowgeometry --shell "$WID")"
xdotool mousemove --window "$WID" $((WIDTH - 80)) 30 click 1
xdotool mousemove --window "$WID" 500 580
sleep 0.5
import -window "$WID" "$OUT/screenshot-dark.png"

# The language button is the header's last button but one: the first of the dark secondary colour
# (#27272a) left of the theme button, read along the buttons' top padding row.
LANG_X=$(convert "$OUT/screenshot-dark.png" -crop "400x1+$((WIDTH - 420))+15" txt:- |
    awk -F'[,:]' -v base=$((WIDTH - 420)) 'NR > 1 && /#27272A/ { print base + $1 }' |
    awk 'NR == 1 || $1 != prev + 1 { starts[++n] = $1 } { prev = $1 } END { print starts[n - 1] + 10 }')
xdotool mousemove --window "$WID" "$LANG_X" 25 click 1
xdotool mousemove --window "$WID" 500 580
sleep 0.5
import -window "$WID" "$OUT/screenshot-dark-en.png"
click_word "Phone"
import -window "$WID" "$OUT/screenshot-sharing-dark-en.png"
echo "wrote $OUT/screenshot-light.png, $OUT/screenshot-dark.png, $OUT/screenshot-dark-en.png," \
    "$OUT/screenshot-sharing-light.png and $OUT/screenshot-sharing-dark-en.png"
