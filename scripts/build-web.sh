#!/usr/bin/env bash
# Builds the browser module with Emscripten (Debian's emscripten package, offline):
#   scripts/build-web.sh [build dir]
# The module, its loader, the wasm and the TypeScript declarations go into <build dir>/web/
# (default build/web/); the Emscripten build tree is <build dir>/web-build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-"$root/build"}
mkdir -p "$build"
build=$(cd "$build" && pwd)
if ! command -v emcmake >/dev/null 2>&1; then
    echo "build-web: emcmake not found: install Debian's emscripten (bash scripts/setup.sh)" >&2
    exit 1
fi
# Debian's Emscripten runs its JavaScript tools with the system's node modules.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
# Run from the native build (its kx_web_module target), the outer make hands no job server to a
# custom command: without its flags the inner build runs on every core instead of one.
unset MAKEFLAGS MFLAGS MAKELEVEL
jobs=$(nproc 2>/dev/null || echo 2)
emcmake cmake -S "$root" -B "$build/web-build" -DCMAKE_BUILD_TYPE=Release \
    -DKX_WEB_OUTPUT_DIR="$build/web" >/dev/null
cmake --build "$build/web-build" -j "$jobs"
