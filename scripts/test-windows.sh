#!/usr/bin/env bash
# Builds the Windows targets (scripts/build-windows.sh) and runs the Windows checks under Wine,
# comparing with a Linux build: a private Xvfb on a free display and a private Wine prefix in the
# Windows build folder, both stopped on every exit. Any check that cannot run fails the command.
#   bash scripts/test-windows.sh [Linux build dir, default build/ (built by scripts/build.sh)]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
linux_build=$(cd "${1:-"$root/build"}" && pwd)
dir="$root/build-windows"

for f in KelvoNexara.so tools/kx_host tools/kx_host_raw tests/kx_frame_diff; do
    if [ ! -x "$linux_build/$f" ] && [ ! -f "$linux_build/$f" ]; then
        echo "test-windows: $linux_build/$f is missing: build the Linux targets first" >&2
        exit 1
    fi
done

# Wine (64-bit only), a virtual X server, and what Wine's OpenGL goes through: the GLX client
# library, Mesa's llvmpipe and the X extensions its X11 driver uses.
packages=(
    wine64 xvfb
    libgl1 libgl1-mesa-dri
    libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 libxxf86vm1 libxfixes3
)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
    echo "test-windows: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -qq
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver" "$(command -v Xvfb || true)"; do
    if [ -z "$tool" ] || [ ! -x "$tool" ]; then
        echo "test-windows: ${tool:-Xvfb} is not installed" >&2
        exit 1
    fi
done

build_start=$(date +%s)
bash "$root/scripts/build-windows.sh" "$dir" -DKX_LINUX_BUILD_DIR="$linux_build"
build_seconds=$(( $(date +%s) - build_start ))

# --- A private X display and Wine prefix ------------------------------------------------------
export WINEPREFIX="$dir/wine-prefix"
# Wine links the Windows user's Documents (and Desktop, ...) to the home folder: a private one,
# so that the checks' files there (the performance log's marker and log) never reach the
# machine user's home. A prefix linked elsewhere (made before) is made again.
export HOME="$dir/wine-home"
mkdir -p "$HOME"
for link in "$WINEPREFIX"/drive_c/users/*/Documents; do
    if [ -L "$link" ] && [ "$(readlink -f "$link")" != "$(readlink -f "$HOME")" ]; then
        echo "test-windows: the Wine prefix links Documents outside $HOME: making it again"
        rm -rf "$WINEPREFIX"
        break
    fi
done
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="   # no Mono or Gecko install prompts
export WINEARCH=win64
run_dir=$(mktemp -d)
xvfb_pid=""
stop() {
    # Only what this script started: its Wine server (by prefix) and its X server (by id).
    "$wineserver" -k >/dev/null 2>&1 || true
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
    rm -rf "$run_dir"
}
trap stop EXIT

# Xvfb picks the first free display itself and writes its number to the given descriptor.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset \
    3>"$run_dir/display" >"$run_dir/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 1 100); do
    [ -s "$run_dir/display" ] && break
    if ! kill -0 "$xvfb_pid" 2>/dev/null; then
        echo "test-windows: Xvfb did not start:" >&2
        cat "$run_dir/xvfb.log" >&2
        exit 1
    fi
    sleep 0.1
done
if [ ! -s "$run_dir/display" ]; then
    echo "test-windows: Xvfb gave no display number" >&2
    exit 1
fi
export DISPLAY=":$(head -n 1 "$run_dir/display")"

wine_start=$(date +%s)
if [ ! -d "$WINEPREFIX/drive_c" ]; then echo "test-windows: making the Wine prefix $WINEPREFIX"; fi
# One Wine server for the whole run, and Wine's own services started here, with output to a
# log: services started by a test program would inherit ctest's output pipes and keep them open.
mkdir -p "$WINEPREFIX"
"$wineserver" -p >/dev/null 2>&1 </dev/null
if ! "$wine" wineboot --init >"$run_dir/wineboot.log" 2>&1 </dev/null; then
    echo "test-windows: wineboot failed:" >&2
    cat "$run_dir/wineboot.log" >&2
    exit 1
fi
prefix_seconds=$(( $(date +%s) - wine_start ))

echo "== Windows checks under Wine (display $DISPLAY)"
checks_start=$(date +%s)
status=0
(cd "$dir" && ctest --output-on-failure --no-tests=error --timeout 600) || status=$?
checks_seconds=$(( $(date +%s) - checks_start ))
echo "test-windows: Windows build ${build_seconds} s, Wine start-up ${prefix_seconds} s," \
     "checks under Wine ${checks_seconds} s"
exit "$status"
