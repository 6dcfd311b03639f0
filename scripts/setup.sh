#!/usr/bin/env bash
# Installs everything the build, the tools and the tests need on a Debian machine (run as root,
# or as a user with sudo). Safe to run again: it installs only what is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config
    libglew-dev libegl-dev libgl-dev
    libegl-mesa0 libgl1-mesa-dri      # Mesa: llvmpipe gives OpenGL 4.5 core without a GPU
    libavformat-dev libavcodec-dev libswscale-dev libswresample-dev libavutil-dev   # video I/O
    ffmpeg                            # the render tests make their inputs and probe their outputs
    libgtest-dev googletest
    glslang-tools                     # offline check of the assembled GLSL
    libopencv-dev                     # the blob benchmark's reference detection
    python3
    # The frei0r module's real clients and the header it is built against
    frei0r-plugins-dev
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-bad
    gstreamer1.0-plugins-good         # imagefreeze, which the GStreamer test holds a still picture with
    melt
    # The OBS Studio filter: libobs 29 and the SIMD header its headers need; OBS Studio itself
    # and a virtual X server for its tests (libobs's OpenGL needs an X display)
    libobs-dev libsimde-dev obs-studio xvfb libx11-dev
    # Real receivers of the blob outputs: OSC and TUIO decoders, and Blender for the script
    liblo-tools python3-liblo
    blender
    # The browser module: Emscripten (offline, with Debian's node modules), and headless
    # Chromium for its tests
    emscripten chromium
)
# Node and npm run the browser tests; a machine that has them (from any source) keeps its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    packages+=(nodejs npm)
fi

# The node packages of a folder, pinned in its package-lock.json: the browser tests'
# (playwright-core, which drives the system's Chromium) in tests/web, the page's (the muxer its
# whole-clip render writes with) in ports/web/vendor. Installed again only when the lock file
# changed.
node_packages() {
    local dir="$root/$1"
    if [ -f "$dir/node_modules/.package-lock.json" ] &&
        [ "$dir/node_modules/.package-lock.json" -nt "$dir/package-lock.json" ]; then
        return 0
    fi
    echo "setup: installing the node packages of $1 (npm ci)"
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
}
web_packages() {
    node_packages tests/web
    node_packages ports/web/vendor
}

root=$(cd "$(dirname "$0")/.." && pwd)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    web_packages
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    sudo=()
elif command -v sudo >/dev/null 2>&1; then
    sudo=(sudo)
else
    echo "setup: these packages are missing and this user cannot install them: ${missing[*]}" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
web_packages
