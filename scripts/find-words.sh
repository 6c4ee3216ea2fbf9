#!/usr/bin/env bash
# Where words stand in a screenshot, as a user finds them by reading: the image read by tesseract at
# three times its size (small type reads reliably then), each word with its box. Prints "x y left"
# (the word's centre and its left edge, in the image's own pixels) for every word matching PATTERN
# (an extended regular expression on the whole word), top to bottom. With NEXT, only where the word
# after it on its line matches NEXT or there is none: "Telefona" on a button reading "Telefona
# gönder…", not in the hint "Telefona göndermek…".
#   scripts/find-words.sh IMAGE PATTERN [NEXT]
set -euo pipefail

IMAGE="$1"
WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
# Read twice: as it is, and with its colours turned over, so that light words on a dark button read
# as well as dark words on a light card.
convert "$IMAGE" -resize 300% "$WORK/large.png"
convert "$IMAGE" -resize 300% -negate "$WORK/negated.png"
for read in large negated; do
    tesseract "$WORK/$read.png" - -l tur+eng tsv 2>/dev/null |
        awk -F'\t' -v pattern="^($2)\$" -v next_pattern="^(${3:-.*})\$" '
            function emit(following) {
                if (held != "" && following ~ next_pattern) print held
                held = ""
            }
            NR == 1 || $12 == "" { next }
            { line = $3 " " $4 " " $5 }
            line != last_line { emit("") }
            { emit($12); last_line = line }
            $12 ~ pattern { held = int(($8 + $10 / 2) / 3) " " int(($7 + $9 / 2) / 3) " " int($7 / 3) }
            END { emit("") }'
done | sort -n | awk '{ print $2, $1, $3 }'
