#!/usr/bin/env bash
# The checks that keep the code in shape; each fails on the first finding.
#   check-code.sh format            clang-format over src/, tests/ and fuzz/ (the repo's .clang-format)
#   check-code.sh tidy BUILD_DIR    clang-tidy (.clang-tidy's checks) over src/ through BUILD_DIR's
#                                   compile database; the Windows sources are not in a Linux build's
#                                   database and are left to the cross-build's warnings.
#   check-code.sh house BUILD_DIR   layers, widget units free of the server's libraries, function
#                                   length (scripts/check-house.py)
set -euo pipefail
cd "$(dirname "$0")/.."

sources() { git ls-files "$@" | grep -E '\.(cpp|hpp)$'; }

case "${1:-}" in
format)
    sources src tests fuzz | xargs clang-format --dry-run --Werror
    echo "[check] format: clean"
    ;;
tidy)
    build_dir="${2:?usage: check-code.sh tidy BUILD_DIR}"
    # GCC-only warning options in the database are not clang's to judge.
    sources src | grep -v '^src/platform/windows/' | grep '\.cpp$' |
        xargs -P "$(nproc)" -n 4 clang-tidy -p "$build_dir" --quiet \
            --extra-arg=-Wno-unknown-warning-option
    echo "[check] tidy: clean"
    ;;
house)
    python3 scripts/check-house.py "${2:?usage: check-code.sh house BUILD_DIR}"
    ;;
*)
    echo "usage: $0 format | tidy BUILD_DIR | house BUILD_DIR" >&2
    exit 2
    ;;
esac
