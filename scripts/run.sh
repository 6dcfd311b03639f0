#!/usr/bin/env bash
# The main job: set up, build, fetch the sample clip once (people walking, vtest.avi from
# Debian's opencv-doc package), then render it through the plug-in with the headless host into
# out/nexara.mp4 and out/contact_sheet.png, then a short demo that finds bright regions instead
# of moving ones (out/nexara_bright.mp4, out/contact_sheet_bright.png), then one with debris:
# sparks torn off the walkers (out/nexara_debris.mp4, out/contact_sheet_debris.png); and the
# same clip through FFmpeg's frei0r filter with the frei0r module (out/nexara_ffmpeg.mp4).
#   bash scripts/run.sh [more render options, e.g. --size 640x480 --frames 200 --param Glow=1.5]
# A second run downloads nothing: the clip stays in the build folder's assets/.
# KX_BUILD_DIR picks another build folder (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KX_BUILD_DIR:-"$root/build"}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$build"

clip="$build/assets/vtest.avi"
out="$root/out"

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# Downloads the package file only (nothing is installed), takes vtest.avi out of it and keeps
# that one file.
fetch_clip() {
    local work deb found
    work=$(mktemp -d)
    # apt drops root rights for downloads; its user must be able to write the folder.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
    echo "run: fetching the sample clip (opencv-doc package, about 95 MB, kept only for vtest.avi)"
    if ! (cd "$work" && apt-get download -qq opencv-doc >/dev/null 2>&1); then
        # A fresh machine may have no package lists yet.
        as_root apt-get update -qq
        (cd "$work" && apt-get download -qq opencv-doc >/dev/null)
    fi
    deb=$(find "$work" -maxdepth 1 -name 'opencv-doc_*.deb' | head -n 1)
    mkdir -p "$work/x"
    # Only the one member is unpacked; a package without it is reported below.
    dpkg-deb --fsys-tarfile "$deb" | tar -x -C "$work/x" --wildcards '*/vtest.avi' || true
    found=$(find "$work/x" -name vtest.avi -type f | head -n 1)
    if [ -z "$found" ]; then
        rm -rf "$work"
        echo "run: vtest.avi is not in $(basename "$deb")" >&2
        exit 1
    fi
    mkdir -p "$(dirname "$clip")"
    cp "$found" "$clip.part"
    mv "$clip.part" "$clip"
    rm -rf "$work"
}

if [ ! -s "$clip" ]; then
    fetch_clip
fi

# What a host sees: the plug-in's record and its parameters, from a live GL instance.
"$build/tools/kx_host" "$build/KelvoNexara.so"
echo

mkdir -p "$out"
start=$(date +%s)
# -y: each run replaces the outputs of the run before (the renderer asks or refuses otherwise).
"$build/tools/kx_host" render "$build/KelvoNexara.so" "$clip" \
    -o "$out/nexara.mp4" --contact-sheet "$out/contact_sheet.png" -y "$@" >/dev/null
echo
# The same clip, blobs from brightness: the walkers' light clothes and the lit windows.
"$build/tools/kx_host" render "$build/KelvoNexara.so" "$clip" --frames 150 \
    --param Blob_Source=Bright --param Threshold=0.45 \
    -o "$out/nexara_bright.mp4" --contact-sheet "$out/contact_sheet_bright.png" -y "$@" >/dev/null
echo
# Debris: sparks torn off where the walkers move. Pieces are born only near a silhouette edge of
# the subject mask, so the scope is a person; the clip has no alpha, so the luma key makes the
# silhouettes.
"$build/tools/kx_host" render "$build/KelvoNexara.so" "$clip" --frames 240 \
    --param Material=Sparks --param Debris=1 --param Scope=Person --param "Mask_Source=Luma Key" \
    -o "$out/nexara_debris.mp4" --contact-sheet "$out/contact_sheet_debris.png" -y "$@" >/dev/null
echo
# The frei0r module in FFmpeg: the clip through `-vf frei0r`, as any FFmpeg user runs it.
FREI0R_PATH="$build/frei0r-1" ffmpeg -nostdin -hide_banner -loglevel error -stats -i "$clip" \
    -vf frei0r=kelvo_nexara -pix_fmt yuv420p -crf 20 -y "$out/nexara_ffmpeg.mp4"
echo
echo "run: rendered in $(( $(date +%s) - start )) s"
echo "  video          $out/nexara.mp4"
echo "  contact sheet  $out/contact_sheet.png"
echo "  bright demo    $out/nexara_bright.mp4, $out/contact_sheet_bright.png"
echo "  debris demo    $out/nexara_debris.mp4, $out/contact_sheet_debris.png"
echo "  FFmpeg frei0r  $out/nexara_ffmpeg.mp4"
