#!/usr/bin/env bash
# Cross-builds the plug-in and the headless host for 64-bit Windows with MinGW-w64:
#   build-windows/KelvoNexara.dll   the plug-in (exports plugMain and SetLogCallback only)
#   build-windows/kx_host.exe       the headless host (record and parameters; raw and PNG renders)
# and the Windows test program. Run as root, or as a user with sudo.
#   bash scripts/build-windows.sh [build dir] [extra CMake arguments...]
# GLEW for MinGW is not packaged: it is built once from Debian's glew source package, fetched
# with a private apt configuration (the machine's own sources are never changed), and kept in
# the build folder (glew/) for later builds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-"$root/build-windows"}
shift || true
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
start=$(date +%s)

packages=(
    g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64   # compiler, linker, objdump
    cmake
    dpkg-dev xz-utils      # apt-get source unpacks with dpkg-source
    googletest             # GoogleTest sources, built with MinGW for the Windows tests
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ] && ! command -v sudo >/dev/null 2>&1; then
        echo "build-windows: these packages are missing and this user cannot install them: ${missing[*]}" >&2
        exit 1
    fi
    echo "build-windows: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    as_root apt-get update -qq
    as_root apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# --- GLEW, static, for MinGW -------------------------------------------------------------------
glew="$dir/glew"
build_glew() {
    local apt="$dir/apt" work="$dir/glew-source"
    rm -rf "$apt" "$work"
    mkdir -p "$apt/sources.list.d" "$apt/lists/partial" "$apt/cache/archives/partial" "$work"
    # The machine's binary package sources, as source package sources, in a private folder.
    local f
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -e "$f" ] || continue
        awk 'BEGIN { RS = ""; ORS = "\n\n" }
             /(^|\n)Types:[^\n]*deb/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
    done > "$apt/sources.list.d/deb-src.sources"
    if [ -f /etc/apt/sources.list ]; then
        sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list
    fi > "$apt/sources.list.d/deb-src.list"
    cat > "$apt/apt.conf" <<CONF
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::State::Lists "$apt/lists";
Dir::Cache "$apt/cache";
Dir::Cache::pkgcache "";
Dir::Cache::srcpkgcache "";
APT::Sandbox::User "root";
CONF
    echo "build-windows: fetching Debian's glew source package"
    APT_CONFIG="$apt/apt.conf" apt-get update -qq
    (cd "$work" && APT_CONFIG="$apt/apt.conf" apt-get source -qq glew >/dev/null)
    local src
    src=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'glew-*' | head -n 1)
    if [ -z "$src" ] || [ ! -f "$src/src/glew.c" ]; then
        echo "build-windows: the glew source package has no src/glew.c" >&2
        exit 1
    fi
    echo "build-windows: building GLEW $(basename "$src" | sed 's/^glew-//') for MinGW (static)"
    local out="$dir/glew.partial"
    rm -rf "$out"
    mkdir -p "$out/lib/cmake/glew" "$out/include/GL"
    x86_64-w64-mingw32-gcc-posix -O2 -DGLEW_STATIC -DGLEW_NO_GLU -I"$src/include" \
        -c "$src/src/glew.c" -o "$work/glew.o"
    x86_64-w64-mingw32-gcc-ar-posix rcs "$out/lib/libglew32s.a" "$work/glew.o"
    cp "$src/include/GL/glew.h" "$src/include/GL/wglew.h" "$out/include/GL/"
    cp "$src/LICENSE.txt" "$out/"
    cp "$root/cmake/glew-mingw-config.cmake" "$out/lib/cmake/glew/glew-config.cmake"
    basename "$(find "$work" -maxdepth 1 -name 'glew_*.dsc' | head -n 1)" .dsc > "$out/SOURCE"
    rm -rf "$glew" "$work" "$apt"
    mv "$out" "$glew"
}
if [ ! -f "$glew/lib/libglew32s.a" ] || [ ! -f "$glew/include/GL/glew.h" ]; then
    build_glew
fi
# The config file follows the repository's copy.
cp "$root/cmake/glew-mingw-config.cmake" "$glew/lib/cmake/glew/glew-config.cmake"

# --- The project ------------------------------------------------------------------------------
cmake -S "$root" -B "$dir" \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DGLEW_DIR="$glew/lib/cmake/glew" \
    "$@" >/dev/null
cmake --build "$dir" -j "$jobs"
echo "build-windows: $dir/KelvoNexara.dll and $dir/kx_host.exe built in $(( $(date +%s) - start )) s"
