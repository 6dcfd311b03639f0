#!/usr/bin/env bash
# OBS Studio itself with the filter, end to end: a private Xvfb and a private home (config folder
# with the plug-in, first-run settings, a profile recording to a Matroska file, and a scene
# collection of 640x180: on the left a media source playing a clip of moving squares, on the right
# a Color source under an Image source whose PNG is transparent on its left half and opaque on its
# right, both with "Kelvo Nexara" on them). `obs --startrecording` runs for a few seconds and is
# stopped; the recording must show the effect on the clip (the picture dimmed, with bright marks
# where the squares move) and on the image (its opaque half dimmed, the Color source unchanged
# through its transparent half), and OBS's log no failed draw.
#   obs_end_to_end.sh <kelvo-nexara.so> <work folder>
# Bounded in time: every step has a time-out, and Xvfb and OBS are stopped on every exit (they
# also die with this script, PR_SET_PDEATHSIG through setpriv).
set -euo pipefail
module=$(readlink -f "$1")
work=$2
record_seconds=${KX_OBS_RECORD_SECONDS:-8}
start_timeout=${KX_OBS_START_TIMEOUT:-90}

for tool in obs Xvfb ffmpeg python3 setpriv; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "obs_end_to_end: $tool is not installed (scripts/setup.sh installs it)" >&2
        exit 1
    fi
done

rm -rf "$work"
mkdir -p "$work"
work=$(readlink -f "$work")
home="$work/home"
config="$home/.config/obs-studio"
mkdir -p "$config/plugins/kelvo-nexara/bin/64bit" "$config/basic/profiles/KxTest" \
    "$config/basic/scenes" "$work/recordings"
cp "$module" "$config/plugins/kelvo-nexara/bin/64bit/kelvo-nexara.so"

xvfb_pid=""
obs_pid=""
stop() {
    if [ -n "$obs_pid" ] && kill -0 "$obs_pid" 2>/dev/null; then
        kill -KILL "$obs_pid" 2>/dev/null || true
        wait "$obs_pid" 2>/dev/null || true
    fi
    if [ -n "$xvfb_pid" ]; then
        kill "$xvfb_pid" 2>/dev/null || true
        wait "$xvfb_pid" 2>/dev/null || true
    fi
}
trap stop EXIT
trap 'exit 130' INT TERM

# --- The clip: squares moving over a dark grey picture, 320x180 ------------------------------
clip="$work/squares.mp4"
timeout 60 ffmpeg -v error -y -f lavfi -i "color=c=0x505050:s=320x180:r=30:d=6" \
    -f lavfi -i "color=c=white:s=24x24:r=30" -f lavfi -i "color=c=0xF0C040:s=20x20:r=30" \
    -filter_complex "[0][1]overlay=x='20+mod(t*80,260)':y=40:shortest=1[a];[a][2]overlay=x=150:y='20+mod(t*50,130)':shortest=1" \
    -pix_fmt yuv420p -c:v libx264 -preset ultrafast "$clip"

# --- The image: transparent on its left half, opaque on its right, 320x180 -------------------
image="$work/overlay.png"
timeout 60 ffmpeg -v error -y -f lavfi -i "color=c=black@0.0:s=160x180,format=rgba" \
    -f lavfi -i "color=c=0xD8B070:s=160x180,format=rgba" -filter_complex "[0][1]hstack,format=rgba" \
    -frames:v 1 "$image"

# --- Settings ------------------------------------------------------------------------------
cat >"$config/global.ini" <<INI
[General]
FirstRun=true
LastVersion=486539266
EnableAutoUpdates=false
ConfirmOnExit=false

[Basic]
Profile=KxTest
ProfileDir=KxTest
SceneCollection=KxTest
SceneCollectionFile=KxTest

[BasicWindow]
SysTrayEnabled=true
SysTrayWhenStarted=false
WarnBeforeStoppingRecord=false
WarnBeforeStartingStream=false
INI
cat >"$config/basic/profiles/KxTest/basic.ini" <<INI
[General]
Name=KxTest

[Video]
BaseCX=640
BaseCY=180
OutputCX=640
OutputCY=180
FPSType=0
FPSCommon=30
ScaleType=bilinear
ColorFormat=NV12
ColorSpace=709
ColorRange=Partial

[Output]
Mode=Simple

[SimpleOutput]
FilePath=$work/recordings
RecFormat=mkv
RecQuality=Small
RecEncoder=x264
StreamEncoder=x264
VBitrate=2500
ABitrate=160
FileNameWithoutSpace=true

[Audio]
SampleRate=48000
ChannelSetup=Stereo
INI
cat >"$config/basic/scenes/KxTest.json" <<JSON
{
  "name": "KxTest",
  "current_scene": "Scene",
  "current_program_scene": "Scene",
  "scene_order": [{"name": "Scene"}],
  "sources": [
    {
      "id": "scene", "versioned_id": "scene", "name": "Scene",
      "settings": {
        "id_counter": 3,
        "items": [{"name": "Clip", "id": 1, "visible": true, "locked": false,
                   "pos": {"x": 0.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
                   "rot": 0.0, "align": 5, "bounds_type": 0},
                  {"name": "Backdrop", "id": 2, "visible": true, "locked": false,
                   "pos": {"x": 320.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
                   "rot": 0.0, "align": 5, "bounds_type": 0},
                  {"name": "Overlay", "id": 3, "visible": true, "locked": false,
                   "pos": {"x": 320.0, "y": 0.0}, "scale": {"x": 1.0, "y": 1.0},
                   "rot": 0.0, "align": 5, "bounds_type": 0}]
      },
      "filters": []
    },
    {
      "id": "ffmpeg_source", "versioned_id": "ffmpeg_source", "name": "Clip",
      "settings": {"is_local_file": true, "local_file": "$clip", "looping": true,
                   "restart_on_activate": true, "hw_decode": false},
      "filters": [
        {"id": "kelvo_nexara_filter", "versioned_id": "kelvo_nexara_filter",
         "name": "Kelvo Nexara", "enabled": true, "settings": {}}
      ]
    },
    {
      "id": "color_source", "versioned_id": "color_source_v3", "name": "Backdrop",
      "settings": {"color": 4286611584, "width": 320, "height": 180},
      "filters": []
    },
    {
      "id": "image_source", "versioned_id": "image_source", "name": "Overlay",
      "settings": {"file": "$image"},
      "filters": [
        {"id": "kelvo_nexara_filter", "versioned_id": "kelvo_nexara_filter",
         "name": "Kelvo Nexara", "enabled": true, "settings": {}}
      ]
    }
  ],
  "transitions": [],
  "current_transition": "Fade",
  "transition_duration": 300
}
JSON

# --- A private X display ---------------------------------------------------------------------
exec 3>"$work/display"
setpriv --pdeathsig KILL Xvfb -displayfd 3 -screen 0 1280x720x24 -nolisten tcp -noreset \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 1 100); do
    [ -s "$work/display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || { cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
[ -s "$work/display" ] || { echo "obs_end_to_end: Xvfb gave no display" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$work/display")"

# --- OBS Studio --------------------------------------------------------------------------------
export HOME="$home"
export XDG_CONFIG_HOME="$home/.config"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
(cd "$work" && exec setpriv --pdeathsig KILL obs --collection KxTest --profile KxTest \
    --scene Scene --startrecording --minimize-to-tray --multi --disable-missing-files-check \
    >"$work/obs.out" 2>&1) &
obs_pid=$!

# Recording has started once its file is there (the muxer writes it in large pieces); then it
# runs for a few seconds.
recording=""
started=$(date +%s)
while [ -z "$recording" ]; do
    if ! kill -0 "$obs_pid" 2>/dev/null; then
        echo "obs_end_to_end: OBS ended before it recorded:" >&2
        tail -n 40 "$work/obs.out" >&2
        exit 1
    fi
    if [ $(( $(date +%s) - started )) -gt "$start_timeout" ]; then
        echo "obs_end_to_end: no recording after ${start_timeout} s:" >&2
        tail -n 40 "$work/obs.out" >&2
        exit 1
    fi
    for f in "$work/recordings"/*.mkv; do
        [ -e "$f" ] && recording=$f
    done
    sleep 0.5
done
echo "obs_end_to_end: recording to $recording after $(( $(date +%s) - started )) s"
# The effect builds its programs across its first frames, which show the sources unchanged (the
# private home's shader cache is empty: several seconds on llvmpipe); the frames checked below
# come from the end of the recording, a few seconds after OBS's log says the effect draws.
while ! grep -aqs 'its programs are built' "$config"/logs/*.txt; do
    if ! kill -0 "$obs_pid" 2>/dev/null; then
        echo "obs_end_to_end: OBS ended while the effect started:" >&2
        tail -n 40 "$work/obs.out" >&2
        exit 1
    fi
    if [ $(( $(date +%s) - started )) -gt "$start_timeout" ]; then
        echo "obs_end_to_end: the effect did not start drawing within ${start_timeout} s" >&2
        exit 1
    fi
    sleep 0.5
done
echo "obs_end_to_end: the effect draws after $(( $(date +%s) - started )) s"
sleep "$record_seconds"

# OBS stops the recording and closes on SIGINT; a Matroska file stays readable even if it did not.
kill -INT "$obs_pid" 2>/dev/null || true
for _ in $(seq 1 100); do
    kill -0 "$obs_pid" 2>/dev/null || break
    sleep 0.2
done
if kill -0 "$obs_pid" 2>/dev/null; then
    echo "obs_end_to_end: OBS did not close within 20 s of SIGINT; stopped"
    kill -KILL "$obs_pid" 2>/dev/null || true
fi
wait "$obs_pid" 2>/dev/null || true
obs_pid=""

log=$(ls -t "$config/logs"/*.txt 2>/dev/null | head -n 1 || true)
if [ -n "$log" ]; then
    echo "obs_end_to_end: OBS's log says of the filter:"
    grep -a 'kelvo-nexara' "$log" || true
    cp "$log" "$work/obs-log.txt"
fi

# --- The recording shows the effect ------------------------------------------------------------
frames=$(timeout 60 ffprobe -v error -count_frames -select_streams v:0 \
    -show_entries stream=nb_read_frames -of csv=p=0 "$recording" | tr -d '[:space:],')
echo "obs_end_to_end: $frames frames recorded"
if [ -z "$frames" ] || [ "$frames" -lt 10 ]; then
    echo "obs_end_to_end: too few frames in $recording" >&2
    exit 1
fi
if [ -n "$log" ] && grep -a -E 'device_draw \(GL\) failed|No vertex shader specified|invalid param' \
        "$log" >"$work/draw-errors.txt"; then
    echo "obs_end_to_end: OBS's log has failed draws ($(wc -l <"$work/draw-errors.txt") lines):" >&2
    head -n 3 "$work/draw-errors.txt" >&2
    exit 1
fi
timeout 60 ffmpeg -v error -y -sseof -1.5 -i "$recording" -frames:v 1 -f rawvideo -pix_fmt gray \
    -s 640x180 "$work/recorded.gray"
timeout 60 ffmpeg -v error -y -ss 2 -i "$clip" -frames:v 1 -f rawvideo -pix_fmt gray \
    "$work/clip.gray"
timeout 60 ffmpeg -v error -y -i "$image" -frames:v 1 -f rawvideo -pix_fmt gray "$work/image.gray"
python3 - "$work/recorded.gray" "$work/clip.gray" "$work/image.gray" <<'PY'
import sys
recorded = open(sys.argv[1], "rb").read()
clip = open(sys.argv[2], "rb").read()
image = open(sys.argv[3], "rb").read()
def median(b):
    s = sorted(b)
    return s[len(s) // 2]
def columns(picture, width, first, last, margin=4):
    # The columns first..last-1 of every row, a few pixels in from each side (away from the
    # encoder's blur across the edges).
    rows = len(picture) // width
    return bytes(v for y in range(margin, rows - margin)
                 for v in picture[y * width + first + margin:y * width + last - margin])
ok = True
# The clip, on the left: dimmed, with bright marks where the squares move.
left = columns(recorded, 640, 0, 320, 0)
rec_median, clip_median = median(left), median(clip)
bright = sum(1 for v in left if v > 150)
print(f"obs_end_to_end: clip: median luma {rec_median} recorded, {clip_median} in the clip; "
      f"{bright} pixels above 150 in the recording")
if not rec_median < 0.6 * clip_median:
    print("obs_end_to_end: the clip is not dimmed: the effect did not run", file=sys.stderr)
    ok = False
if bright < 20:
    print("obs_end_to_end: no bright marks in the recording", file=sys.stderr)
    ok = False
# The image, on the right: its transparent half shows the grey Color source under it as it is,
# its opaque half is dimmed by the effect (and has not vanished into the grey).
clear = median(columns(recorded, 640, 320, 480))
opaque = median(columns(recorded, 640, 480, 640))
image_opaque = median(columns(image, 320, 160, 320))
print(f"obs_end_to_end: image: median luma {clear} where it is transparent (the grey under it: "
      f"128), {opaque} where it is opaque ({image_opaque} in the PNG)")
if abs(clear - 128) > 12:
    print("obs_end_to_end: the image's transparent half does not show what is under it: its "
          "alpha was lost", file=sys.stderr)
    ok = False
if not opaque < 0.6 * image_opaque:
    print("obs_end_to_end: the image's opaque half is not dimmed: the effect did not run on "
          "it", file=sys.stderr)
    ok = False
sys.exit(0 if ok else 1)
PY
echo "obs_end_to_end: passed"
