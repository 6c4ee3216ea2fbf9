#!/usr/bin/env bash
# Installs every Debian package that building, running and testing Vyrel needs.
# Idempotent: packages already present are skipped, and nothing runs when all are there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake pkg-config git clang-14 libclang-rt-14-dev
  libboost1.81-dev
  nlohmann-json3-dev libqrcodegencpp-dev libplist-dev
  libcurl4-openssl-dev libssl-dev
  libavahi-client-dev libcanberra-dev libcanberra-pulse libnotify-dev libglib2.0-dev
  qt6-base-dev qt6-base-dev-tools
  libgtest-dev googletest universal-ctags
  # the Windows cross-build (MinGW-w64), its libraries built from Debian's sources
  # (scripts/windows-deps.sh), its tests (Wine) and its zip
  g++-mingw-w64-x86-64-posix wine wine64 fonts-wine osslsigncode
  dpkg-dev debian-keyring ninja-build autoconf automake libtool xz-utils bzip2 zip
  # test peers
  curl python3 python3-pil zbar-tools imagemagick tesseract-ocr tesseract-ocr-eng tesseract-ocr-tur strace locales
  dbus iproute2 avahi-daemon avahi-utils python3-zeroconf bind9-dnsutils
  xvfb xauth x11-utils xdotool trayer fonts-dejavu-core fonts-dejavu-extra fonts-noto-color-emoji
  dunst libnotify-bin libglib2.0-bin python3-dbus python3-gi procps
  pulseaudio pulseaudio-utils sox sound-theme-freedesktop
  nodejs chromium webkit2gtk-driver
  # wat2wasm assembles the page's WebAssembly SHA-256 (scripts/sha256-wasm.mjs; its test checks it)
  wabt
  # benchmark peers; iperf3 measures the loopback's own limit
  nginx-light iperf3
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$pkg")
done

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  SUDO=(sudo)
fi

if ((${#missing[@]} > 0)); then
  echo "[install-deps] installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # iperf3's package asks whether to start a system-wide daemon: no (the bench starts its own).
  echo "iperf3 iperf3/start_daemon boolean false" | "${SUDO[@]}" debconf-set-selections
  "${SUDO[@]}" apt-get update -qq
  "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Comma-decimal locales for the tests that check numbers are written the same under every locale.
for locale_name in tr_TR de_DE; do
  if ! locale -a 2>/dev/null | grep -qx "${locale_name}.utf8"; then
    echo "[install-deps] generating ${locale_name}.UTF-8"
    "${SUDO[@]}" localedef -i "$locale_name" -f UTF-8 "${locale_name}.UTF-8"
  fi
done

# The integration tests' WebSocket peer (npm ws), as pinned by its lock file.
PEERS_DIR="$(cd "$(dirname "$0")/.." && pwd)/tests/integration"
if [[ ! "$PEERS_DIR/node_modules/.package-lock.json" -nt "$PEERS_DIR/package-lock.json" ]]; then
  echo "[install-deps] npm ci in tests/integration"
  npm ci --prefix "$PEERS_DIR" --no-audit --no-fund --loglevel=error
fi

# The browser tests' driver (playwright-core) and accessibility checker (axe-core), as pinned by its lock
# file; they run the Debian chromium and WebKitGTK (webkit2gtk-driver).
E2E_DIR="$(cd "$(dirname "$0")/.." && pwd)/tests/e2e"
if [[ ! "$E2E_DIR/node_modules/.package-lock.json" -nt "$E2E_DIR/package-lock.json" ]]; then
  echo "[install-deps] npm ci in tests/e2e"
  npm ci --prefix "$E2E_DIR" --no-audit --no-fund --loglevel=error
fi

# The benchmarks' peers (busboy for the Node upload server, ws for the live-event clients), as pinned.
BENCH_DIR="$(cd "$(dirname "$0")/.." && pwd)/bench"
if [[ ! "$BENCH_DIR/node_modules/.package-lock.json" -nt "$BENCH_DIR/package-lock.json" ]]; then
  echo "[install-deps] npm ci in bench"
  npm ci --prefix "$BENCH_DIR" --no-audit --no-fund --loglevel=error
fi
