#!/usr/bin/env bash
# Packs the cross-built Windows program into the zip a Windows user unpacks and runs:
# DIST/vyrel-<version>-windows-x64.zip (one folder: vyrel.exe, app/, OKUBENI.txt, README.txt) and
# DIST/vyrel-<version>-windows-x64.zip.sha256 (in sha256sum's format).
#   scripts/windows-dist.sh BUILD_DIR DIST_DIR
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
BUILD="$(cd "$1" && pwd)"
mkdir -p "$2"
DIST="$(cd "$2" && pwd)"

VERSION=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$BUILD/CMakeCache.txt")
[[ -n "$VERSION" ]] || { echo "no project version in $BUILD/CMakeCache.txt" >&2; exit 1; }
NAME="vyrel-$VERSION-windows-x64"

STAGE="$(mktemp -d /tmp/vyrel-dist.XXXXXX)"
trap 'rm -rf "$STAGE"' EXIT
mkdir "$STAGE/$NAME"
cp "$BUILD/vyrel.exe" "$STAGE/$NAME/"
cp -r "$BUILD/app" "$STAGE/$NAME/app"
# Windows line ends, so that every editor shows the notes as written.
for note in OKUBENI.txt README.txt; do
    sed 's/$/\r/' "$ROOT/scripts/windows-dist/$note" >"$STAGE/$NAME/$note"
done

# The same bytes from the same files: fixed times, sorted names, no extra attributes.
find "$STAGE/$NAME" -exec touch -h -d "@$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || echo 0)" {} +
rm -f "$DIST/$NAME.zip"
(cd "$STAGE" && find "$NAME" -print | LC_ALL=C sort | zip -q -X -D -@ "$DIST/$NAME.zip")
(cd "$DIST" && sha256sum "$NAME.zip" >"$NAME.zip.sha256")
echo "$DIST/$NAME.zip ($(du -h "$DIST/$NAME.zip" | cut -f1)), $(cut -d' ' -f1 "$DIST/$NAME.zip.sha256")"
