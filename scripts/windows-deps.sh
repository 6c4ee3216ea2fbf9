#!/usr/bin/env bash
# Builds the Windows program's libraries for MinGW-w64 from Debian's own source packages: a static,
# minimal Qt 6 (Core, Gui, Widgets), qrcodegen and libplist. Each is installed once into a cache folder
# outside the build tree, named by package, version and a key over its build recipe, and reused while
# that folder is complete. Prints the install prefixes (one a line) on standard output; progress goes
# to standard error.
#
#   scripts/windows-deps.sh            (JOBS=N sets the build's parallel jobs; default: all cores)
#   VYREL_WINDOWS_DEPS_DIR=/some/dir   the cache folder (default: ~/.cache/vyrel/windows-deps)
#
# Sources come only from Debian's archive, through a private source list and apt state kept in the
# cache folder (the system's apt configuration is neither read for sources nor changed). apt checks
# every file against the archive's signed Sources index; dpkg-source checks the .dsc signature
# (debian-keyring) and the tarballs' checksums, and applies Debian's patches.
set -euo pipefail

ROOT="$(cd "$(dirname "$0")/.." && pwd)"
CACHE="${VYREL_WINDOWS_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/vyrel/windows-deps}"
JOBS="${JOBS:-$(nproc)}"
TOOLCHAIN_SOURCE="$ROOT/cmake/mingw-w64.cmake"
CROSS=x86_64-w64-mingw32

QT_VERSION=6.4.2+dfsg-10
QRCODEGEN_VERSION=1.8.0-1.1
PLIST_VERSION=2.2.0-6

say() { echo "[windows-deps] $*" >&2; }

# A static Qt with the Windows platform plugin and nothing of the Linux host: no pkg-config and every
# bundled third-party library instead of a system one. OpenGL needs its input set as well as its
# feature, or Qt keeps dynamic OpenGL. Debian's source has no wintab (tablet events), and MinGW's
# headers no Direct2D font database: with the three DirectX text features off Qt uses GDI fonts.
QT_OPTIONS=(
    -DCMAKE_BUILD_TYPE=Release
    -DBUILD_SHARED_LIBS=OFF -DFEATURE_static_runtime=ON
    -DQT_BUILD_TESTS=OFF -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_BENCHMARKS=OFF
    -DFEATURE_pkg_config=OFF
    -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_png=OFF
    -DFEATURE_system_harfbuzz=OFF -DFEATURE_system_doubleconversion=OFF
    -DFEATURE_opengl=OFF -DINPUT_opengl=no -DFEATURE_vulkan=OFF
    -DFEATURE_dbus=OFF -DFEATURE_sql=OFF -DFEATURE_network=OFF -DFEATURE_testlib=OFF
    -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF -DFEATURE_xml=OFF
    -DFEATURE_icu=OFF -DFEATURE_zstd=OFF -DFEATURE_freetype=OFF -DFEATURE_jpeg=OFF -DFEATURE_gif=OFF
    -DFEATURE_androiddeployqt=OFF -DFEATURE_tabletevent=OFF
    -DFEATURE_direct2d=OFF -DFEATURE_directwrite=OFF -DFEATURE_directwrite3=OFF
)
QRCODEGEN_FLAGS=(-O2 -std=c++11)
PLIST_OPTIONS=(--enable-static --disable-shared --without-cython)

mkdir -p "$CACHE"
exec 9>"$CACHE/.lock"
flock 9  # one builder at a time per cache folder

# The key of one package: its version, options and build function, and the toolchain file.
recipe_key() { printf '%s\n' "$@" | cat - "$TOOLCHAIN_SOURCE" | sha256sum | cut -c1-12; }

# The toolchain the libraries are built with, kept beside them: Qt's installed CMake files name it.
TOOLCHAIN="$CACHE/mingw-w64-$(sha256sum "$TOOLCHAIN_SOURCE" | cut -c1-12).cmake"
[[ -f "$TOOLCHAIN" ]] || cp "$TOOLCHAIN_SOURCE" "$TOOLCHAIN"

APT_DIR="$CACHE/apt"
APT_OPTIONS=(
    -o "Dir::Etc::SourceList=$APT_DIR/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$APT_DIR/lists" -o "Dir::Cache=$APT_DIR/cache"
)
# As root, apt would hand the downloads to its _apt user, who cannot write to the cache folder; it
# then downloads as root anyway and says so for every file.
[[ $(id -u) -eq 0 ]] && APT_OPTIONS+=(-o APT::Sandbox::User=root)
apt_ready=""
prepare_apt() {
    [[ -n "$apt_ready" ]] && return
    mkdir -p "$APT_DIR/lists/partial" "$APT_DIR/cache/archives/partial"
    echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main" \
        >"$APT_DIR/sources.list"
    say "reading Debian's source index"
    apt-get "${APT_OPTIONS[@]}" -qq update >&2
    apt_ready=1
}

# Fetches one source package into the current folder (apt-get source FLAGS PACKAGE=VERSION).
fetch_source() {
    prepare_apt
    apt-get "${APT_OPTIONS[@]}" -qq source --download-only "$@" >&2
}

# Unpacks a fetched source package, checking the .dsc's signature and every checksum.
unpack_source() {
    dpkg-source --require-valid-signature -x "$1" "$2" >&2
}

# Runs a package's build in a scratch folder and marks its prefix complete; an unfinished prefix from
# an interrupted run is rebuilt.
build_once() {
    local name=$1 prefix=$2 builder=$3
    if [[ -f "$prefix/.complete" ]]; then
        say "$name: cached in $prefix"
    else
        local work="$CACHE/work/$(basename "$prefix")"
        rm -rf "$work" "$prefix"
        mkdir -p "$work"
        say "$name: building into $prefix"
        local started=$SECONDS
        (cd "$work" && "$builder" "$prefix")
        rm -rf "$work"
        touch "$prefix/.complete"
        say "$name: built in $((SECONDS - started)) s"
    fi
    echo "$prefix"
}

build_qt() {
    local prefix=$1
    fetch_source "qt6-base=$QT_VERSION"
    unpack_source qt6-base_*.dsc src
    cmake -S src -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TOOLCHAIN" -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
        "${QT_OPTIONS[@]}" >build.log 2>&1 || { tail -n 60 build.log >&2; return 1; }
    cmake --build build --parallel "$JOBS" >>build.log 2>&1 || { tail -n 60 build.log >&2; return 1; }
    cmake --install build >>build.log 2>&1 || { tail -n 60 build.log >&2; return 1; }
}

# The library is one C++ file; Debian's packaging around it builds shared libraries, which a static
# build has no use for, so only the upstream tarball is fetched and checked.
build_qrcodegen() {
    local prefix=$1
    fetch_source --dsc-only "qr-code-generator=$QRCODEGEN_VERSION"
    fetch_source --tar-only "qr-code-generator=$QRCODEGEN_VERSION"
    verify_tarballs_against_dsc qr-code-generator_*.dsc
    tar xzf qr-code-generator_*.orig.tar.gz
    local source=(QR-Code-generator-*/cpp)
    mkdir -p "$prefix/include/qrcodegen" "$prefix/lib"
    $CROSS-g++-posix "${QRCODEGEN_FLAGS[@]}" -c "${source[0]}/qrcodegen.cpp" -o qrcodegen.o
    $CROSS-ar rcs "$prefix/lib/libqrcodegencpp.a" qrcodegen.o
    cp "${source[0]}/qrcodegen.hpp" "$prefix/include/qrcodegen/"
}

# The .dsc's own signature and its checksums of the tarballs at hand (those dpkg-source would check).
verify_tarballs_against_dsc() {
    local dsc=$1
    gpgv --keyring /usr/share/keyrings/debian-keyring.gpg --keyring /usr/share/keyrings/debian-maintainers.gpg \
        "$dsc" 2>/dev/null || { say "the signature of $dsc does not verify"; return 1; }
    local sum file checked=0
    while read -r sum _ file; do
        [[ -f "$file" ]] || continue
        echo "$sum  $file" | sha256sum --quiet -c - || { say "$file does not match $dsc"; return 1; }
        checked=$((checked + 1))
    done < <(sed -n '/^Checksums-Sha256:/,/^[^ ]/{/^ /p}' "$dsc")
    ((checked > 0)) || { say "$dsc lists none of the fetched files"; return 1; }
}

build_plist() {
    local prefix=$1
    fetch_source "libplist=$PLIST_VERSION"
    unpack_source libplist_*.dsc src
    cd src
    NOCONFIGURE=1 ./autogen.sh >../build.log 2>&1 || { tail -n 40 ../build.log >&2; return 1; }
    ./configure --host=$CROSS --prefix="$prefix" CC=$CROSS-gcc-posix CXX=$CROSS-g++-posix \
        "${PLIST_OPTIONS[@]}" >>../build.log 2>&1 || { tail -n 40 ../build.log >&2; return 1; }
    make -j "$JOBS" >>../build.log 2>&1 || { tail -n 40 ../build.log >&2; return 1; }
    make install >>../build.log 2>&1 || { tail -n 40 ../build.log >&2; return 1; }
}

build_once qrcodegen \
    "$CACHE/qrcodegen-$QRCODEGEN_VERSION-$(recipe_key "$(declare -f build_qrcodegen)" "${QRCODEGEN_FLAGS[@]}")" \
    build_qrcodegen
build_once libplist "$CACHE/libplist-$PLIST_VERSION-$(recipe_key "$(declare -f build_plist)" "${PLIST_OPTIONS[@]}")" \
    build_plist
build_once qt6-base "$CACHE/qt6-base-$QT_VERSION-$(recipe_key "$(declare -f build_qt)" "${QT_OPTIONS[@]}")" build_qt
