#!/usr/bin/env bash
# The frei0r module's cost in FFmpeg against kx_host render on the same clip (a benchmark: it
# prints figures and never fails on them). Three renders, back to back, each the clip decoded and
# encoded the same way (H.264, CRF 20, yuv420p) at the clip's size:
#   ffmpeg+frei0r  FFmpeg through the module:  -vf frei0r=kelvo_nexara
#   kx_host        kx_host render of the same clip through KelvoNexara.so
#   ffmpeg null    FFmpeg with a plain copy filter: -vf null (decoding and encoding alone)
# The three are run ROUNDS times (default 2); frames per second of each, and the ratios of one
# round, are printed. Wall-clock time of the whole program, start-up and GL compile included.
#   bash bench/frei0r_bench.sh [clip, default build/assets/vtest.avi] [frames, default all]
# KX_BUILD_DIR picks the build folder (default build/); ROUNDS the number of rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${KX_BUILD_DIR:-"$root/build"}
clip=${1:-"$build/assets/vtest.avi"}
frames=${2:-0}
rounds=${ROUNDS:-2}
if [ ! -s "$clip" ]; then
    echo "frei0r_bench: no clip at $clip (bash scripts/run.sh fetches the sample clip)" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
limit_ffmpeg=()
limit_host=()
if [ "$frames" -gt 0 ]; then
    limit_ffmpeg=(-frames:v "$frames")
    limit_host=(--frames "$frames")
fi
count=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
    -of csv=p=0 "$clip")
if [ "$frames" -gt 0 ] && [ "$frames" -lt "$count" ]; then count=$frames; fi
size=$(ffprobe -v error -select_streams v:0 -show_entries stream=width,height -of csv=s=x:p=0 "$clip")

seconds() {  # runs the command; prints its wall-clock seconds
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$work/err" || { cat "$work/err" >&2; exit 1; }
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
encode=(-pix_fmt yuv420p -c:v libx264 -crf 20)
echo "frei0r_bench: $(basename "$clip"), $count frames at $size, $rounds rounds of three renders"
printf '%-7s %14s %14s %14s   %s\n' round "ffmpeg+frei0r" kx_host "ffmpeg null" \
    "ratios: module/kx_host, module/null, kx_host/null (frame time)"
for round in $(seq 1 "$rounds"); do
    module=$(FREI0R_PATH="$build/frei0r-1" seconds ffmpeg -nostdin -i "$clip" "${limit_ffmpeg[@]}" \
        -vf frei0r=kelvo_nexara "${encode[@]}" -y "$work/module_$round.mp4")
    host=$(seconds "$build/tools/kx_host" render "$build/KelvoNexara.so" "$clip" "${limit_host[@]}" \
        --no-progress -o "$work/host_$round.mp4")
    null=$(seconds ffmpeg -nostdin -i "$clip" "${limit_ffmpeg[@]}" -vf null "${encode[@]}" \
        -y "$work/null_$round.mp4")
    awk -v r="$round" -v n="$count" -v m="$module" -v h="$host" -v z="$null" 'BEGIN {
        printf "%-7s %10.2f fps %10.2f fps %10.2f fps   %.3f  %.3f  %.3f\n",
            r, n / m, n / h, n / z, m / h, m / z, h / z }'
done
