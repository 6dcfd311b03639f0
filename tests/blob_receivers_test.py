#!/usr/bin/python3
"""The blob outputs into receivers that no one here wrote: Debian's oscdump (liblo-tools), the
python3-liblo decoder and Blender. Everything is sent to 127.0.0.1 only, on ports picked here.

  1. kx_blob_send (the real outputs on synthetic tracks, 16 blobs): TUIO bundles with their
     exact types and order, split below 1,472 bytes and joined by fseq; fseq -1 at start and
     stop; alive lists; the plain OSC messages; memory over 10,000 frames.
  2. kx_host render --blobs-out on moving squares ("Blob Source" "Bright"): the tracks follow the
     squares; JSON lines, CSV, After Effects text, the Blender script (run by Blender) and what
     TUIO and OSC delivered all agree.
  3. FFmpeg's frei0r filter with KELVO_NEXARA_BLOBS_OUT: the same squares into a receiver and a
     JSON file; GStreamer's element writes one file, from the instance that draws.
  4. Bad strings: one line each, the render goes on.

Run by ctest with the paths of the programs it needs (see tests/CMakeLists.txt).
"""
import argparse
import csv
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback

import liblo

WIDTH, HEIGHT, FPS, FRAMES = 640, 360, 30, 60
SIDE = 48


def square_centres(frame):
    """The clip's two white squares (centre x, y in pixels from the top left) at a frame."""
    return [(100.0 + 4.0 * frame, 120.0), (480.0, 80.0 + 2.0 * frame)]


def make_clip(path):
    """A lossless clip of the squares over black."""
    frames = bytearray()
    for f in range(FRAMES):
        picture = bytearray(WIDTH * HEIGHT * 4)
        for y in range(HEIGHT):
            picture[(y * WIDTH) * 4 + 3:(y + 1) * WIDTH * 4:4] = b"\xff" * WIDTH
        for cx, cy in square_centres(f):
            x0, y0 = int(cx - SIDE / 2), int(cy - SIDE / 2)
            row = b"\xff" * (SIDE * 4)
            for y in range(y0, y0 + SIDE):
                picture[(y * WIDTH + x0) * 4:(y * WIDTH + x0 + SIDE) * 4] = row
        frames += picture
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "rawvideo", "-pix_fmt", "rgba",
                    "-s", "%dx%d" % (WIDTH, HEIGHT), "-r", str(FPS), "-i", "-",
                    "-c:v", "ffv1", "-pix_fmt", "bgr0", "-y", path],
                   input=bytes(frames), check=True)


class LibloReceiver:
    """python3-liblo on a free port: every message with its bundle number and type tags."""

    def __init__(self):
        self.server = liblo.Server()
        self.port = self.server.port
        self.messages = []  # (bundle index or None, path, types, args)
        self.bundle = None
        self.bundles = 0
        self.server.add_bundle_handlers(self._start, self._end)
        self.server.add_method(None, None, self._message)
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _start(self, timetag, data=None):
        self.bundle = self.bundles
        self.bundles += 1

    def _end(self, data=None):
        self.bundle = None

    def _message(self, path, args, types, src):
        self.messages.append((self.bundle, path, types, list(args)))

    def _run(self):
        while not self.stopping:
            self.server.recv(20)

    def stop(self):
        time.sleep(0.3)
        self.stopping = True
        self.thread.join()
        self.server.free()


class OscdumpReceiver:
    """Debian's oscdump on a free port; its lines once it has stopped."""

    def __init__(self):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.process = subprocess.Popen(["oscdump", "-L", str(self.port)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        wait_for_udp_port(self.port)

    def stop(self):
        time.sleep(0.3)
        self.process.terminate()
        out, _ = self.process.communicate(timeout=10)
        return out.splitlines()


def wait_for_udp_port(port):
    """Until something has bound the UDP port (read from /proc/net/udp and udp6)."""
    needle = ":%04X " % port
    for _ in range(200):
        for table in ("/proc/net/udp", "/proc/net/udp6"):
            try:
                with open(table) as f:
                    if needle in f.read():
                        return
            except OSError:
                pass
        time.sleep(0.02)
    raise AssertionError("oscdump did not open port %d" % port)


def check(condition, message):
    if not condition:
        raise AssertionError(message)


def tuio_frames(messages):
    """TUIO messages grouped by bundle, then bundles joined by fseq: a list of
    (fseq, sources, alive lists, sets by id) in arrival order."""
    bundles = {}
    order = []
    for bundle, path, types, args in messages:
        if path != "/tuio/2Dblb":
            continue
        check(bundle is not None, "a TUIO message outside a bundle")
        if bundle not in bundles:
            bundles[bundle] = []
            order.append(bundle)
        bundles[bundle].append((types, args))
    frames = []
    for b in order:
        parts = bundles[b]
        kinds = [args[0] for _, args in parts]
        check(kinds[0] == "source" and kinds[1] == "alive" and kinds[-1] == "fseq",
              "bundle order: %s" % kinds)
        check(all(k == "set" for k in kinds[2:-1]), "bundle order: %s" % kinds)
        for types, args in parts:
            expected = {"source": "ss", "fseq": "si", "set": "si" + "f" * 11,
                        "alive": "s" + "i" * (len(args) - 1)}[args[0]]
            check(types == expected, "types %s for %s" % (types, args[0]))
        fseq = parts[-1][1][1]
        alive = parts[1][1][1:]
        sets = {args[1]: args[2:] for _, args in parts if args[0] == "set"}
        source = parts[0][1][1]
        if frames and frames[-1][0] == fseq and fseq != -1:
            frames[-1][1].add(source)
            frames[-1][2].append(alive)
            frames[-1][3].update(sets)
        else:
            frames.append((fseq, {source}, [alive], dict(sets)))
    return frames


def check_tuio_stream(frames, expected_frames, source_prefix="KelvoNexara#"):
    """-1 first and last, fseq rising by one, alive equal in every part and listing exactly the
    ids of the sets."""
    check(frames[0][0] == -1 and frames[-1][0] == -1, "fseq -1 at start and stop")
    check(frames[0][2] == [[]] and frames[-1][2] == [[]], "the -1 bundles list no one alive")
    numbered = frames[1:-1]
    check(len(numbered) == expected_frames,
          "%d numbered frames, expected %d" % (len(numbered), expected_frames))
    for i, (fseq, sources, alives, sets) in enumerate(numbered):
        check(fseq == i, "fseq %d where %d was due" % (fseq, i))
        check(len(sources) == 1 and next(iter(sources)).startswith(source_prefix),
              "source %s" % sources)
        check(all(a == alives[0] for a in alives), "split bundles disagree on alive")
        check(sorted(alives[0]) == sorted(sets), "alive %s, sets %s" % (alives[0], sorted(sets)))
    return numbered


# ------------------------------------------------------------------------------------------------

def test_synthetic_sender(args, tmp):
    tuio = LibloReceiver()
    osc = LibloReceiver()
    dump = OscdumpReceiver()
    outputs = "tuio:udp://127.0.0.1:%d;osc:udp://127.0.0.1:%d;tuio:udp://127.0.0.1:%d" % (
        tuio.port, osc.port, dump.port)
    run = subprocess.run([args.sender, outputs, "20", "16", "30", "10"], capture_output=True,
                         text=True,
                         timeout=60)
    check(run.returncode == 0, run.stderr)
    tuio.stop()
    osc.stop()
    dump_lines = dump.stop()

    # python3-liblo: 16 blobs do not fit one 1,472-byte bundle; each part is complete.
    frames = check_tuio_stream(tuio_frames(tuio.messages), 20)
    for fseq, _, alives, sets in frames:
        check(len(alives) >= 2, "16 blobs in %d bundle(s)" % len(alives))
        check(sorted(sets) == list(range(1, 17)), "ids %s" % sorted(sets))
    x, y = frames[-1][3][1][0], frames[-1][3][1][1]
    check(abs(x - (0.04 + 0.019)) < 0.003 and abs(y - 0.3) < 1e-4, "blob 1 at %f %f" % (x, y))
    check(frames[-1][3][1][6] > 0.0, "blob 1 moves right: X %f" % frames[-1][3][1][6])

    # Plain OSC: frame, enter (first frame), blob per blob; no bundles.
    m = osc.messages
    check(all(b is None for b, _, _, _ in m), "plain OSC came in bundles")
    check(m[0][1:3] == ("/kelvo_nexara/frame", "ifi") and m[0][3][0] == 0 and m[0][3][2] == 16,
          "first frame message %s" % (m[0],))
    enters = [a[0] for _, p, t, a in m if p == "/kelvo_nexara/enter" and t == "i"]
    check(enters == list(range(1, 17)), "enter %s" % enters)
    blobs = [(t, a) for _, p, t, a in m if p == "/kelvo_nexara/blob"]
    check(len(blobs) == 20 * 16 and all(t == "iffffffff" for t, _ in blobs),
          "%d blob messages, types %s" % (len(blobs), {t for t, _ in blobs}))
    frame_numbers = [a[0] for _, p, t, a in m if p == "/kelvo_nexara/frame"]
    check(frame_numbers == list(range(20)), "frame messages %s" % frame_numbers)

    # oscdump: the same bundles as text; fseq rising and the set lines' type tags.
    fseqs = [int(l.split()[-1]) for l in dump_lines if ' si "fseq" ' in l]
    check(fseqs[0] == -1 and fseqs[-1] == -1, "oscdump: -1 at start and stop")
    joined = [f for i, f in enumerate(fseqs[1:-1]) if i == 0 or f != fseqs[i]]
    check(joined == list(range(20)), "oscdump fseq %s" % joined)
    sets = [l for l in dump_lines if '"set"' in l]
    check(len(sets) == 20 * 16 and all(" sifffffffffff " in l for l in sets), "oscdump sets")
    check(any('"source" "KelvoNexara#1@test"' in l for l in dump_lines), "oscdump source")

    # 10,000 frames with every output on: memory stays flat.
    out = os.path.join(tmp, "long")
    os.mkdir(out)
    outputs = ("tuio:udp://127.0.0.1:%d;osc:udp://127.0.0.1:%d;jsonl:%s/a.jsonl;csv:%s/a.csv;"
            "aftereffects:%s/a.txt;blender:%s/a.py") % (dump.port, dump.port, out, out, out, out)
    run = subprocess.run([args.sender, outputs, "10000", "16"], capture_output=True, text=True,
                         timeout=300)
    check(run.returncode == 0, run.stderr)
    rss = dict(line.split() for line in run.stdout.splitlines())
    growth = int(rss["rss_kib_end"]) - int(rss["rss_kib_after_1000"])
    check(growth < 512, "resident memory grew %d KiB from frame 1,000 to 10,000" % growth)
    print("  10,000 frames: resident memory %s KiB after 1,000, %s KiB at the end"
          % (rss["rss_kib_after_1000"], rss["rss_kib_end"]))
    with open(os.path.join(out, "a.jsonl")) as f:
        check(sum(1 for _ in f) == 10000, "10,000 JSON lines")


def read_jsonl(path):
    with open(path) as f:
        return [json.loads(line) for line in f]


def nearest_square(blob, frame):
    centres = square_centres(frame)
    d = [((blob["x_px"] - cx) ** 2 + (blob["y_px"] - cy) ** 2) ** 0.5 for cx, cy in centres]
    return min(range(len(d)), key=lambda i: d[i]), min(d)


def check_tracks_follow_squares(records, label):
    """From frame 10 on: two tracks, each within 8 pixels of its square as it was in the frame
    the detections came from, with velocities of the squares' sign and size."""
    check(len(records) >= FRAMES - 1, "%s: %d frame records" % (label, len(records)))
    ids = {}
    speeds = {0: [], 1: []}
    for r in records[10:]:
        check(r["width"] == WIDTH and r["height"] == HEIGHT, "%s: size" % label)
        check(r["lag"] >= 1, "%s: lag %d" % (label, r["lag"]))
        live = [b for b in r["blobs"] if b["alpha"] > 0.5]
        check(len(live) == 2, "%s: frame %d has %d tracks" % (label, r["frame"], len(live)))
        for b in live:
            which, dist = nearest_square(b, r["detections_frame"])
            check(dist < 8.0, "%s: frame %d blob %d is %.1f px from its square"
                  % (label, r["frame"], b["id"], dist))
            ids.setdefault(which, set()).add(b["id"])
            speeds[which].append((b["vx_px"], b["vy_px"]))
    check(all(len(v) == 1 for v in ids.values()), "%s: ids %s" % (label, ids))
    mean = {k: (sum(v[0] for v in s) / len(s), sum(v[1] for v in s) / len(s))
            for k, s in speeds.items()}
    check(abs(mean[0][0] - 120.0) < 18.0 and abs(mean[0][1]) < 10.0,
          "%s: square 1 moves 120 px/s right, tracked %s" % (label, mean[0]))
    check(abs(mean[1][1] - 60.0) < 9.0 and abs(mean[1][0]) < 10.0,
          "%s: square 2 moves 60 px/s down, tracked %s" % (label, mean[1]))
    return ids


def test_kx_host_render(args, tmp, clip):
    tuio = LibloReceiver()
    dump = OscdumpReceiver()
    out = os.path.join(tmp, "render")
    os.mkdir(out)
    outputs = ("tuio:udp://127.0.0.1:%d;osc:udp://127.0.0.1:%d;jsonl:%s/t{instance}.jsonl;"
            "csv:%s/t.csv;aftereffects:%s/ae.txt;blender:%s/tracks.py") % (
        tuio.port, dump.port, out, out, out, out)
    run = subprocess.run([args.kx_host, "render", args.plugin, clip, "--png-dir", out + "/png",
                          "--no-progress", "--param", "Blob_Source=Bright",
                          "--blobs-out", outputs], capture_output=True, text=True, timeout=300)
    check(run.returncode == 0, run.stderr)
    check("Kelvo Nexara:" not in run.stderr, "log lines: " + run.stderr)
    tuio.stop()
    dump_lines = dump.stop()

    records = read_jsonl(os.path.join(out, "t1.jsonl"))
    check_tracks_follow_squares(records, "kx_host JSON")
    check(not any(n.endswith(".part") for n in os.listdir(out)), "a .part file was left")

    # What TUIO delivered is what the JSON says, frame by frame.
    frames = check_tuio_stream(tuio_frames(tuio.messages), len(records))
    for (fseq, _, alives, sets), r in zip(frames, records):
        check(sorted(alives[0]) == sorted(b["id"] for b in r["blobs"]), "alive at %d" % fseq)
        for b in r["blobs"]:
            s = sets[b["id"]]
            check(abs(s[0] - b["x"]) < 1e-6 and abs(s[1] - b["y"]) < 1e-6 and
                  abs(s[6] - b["vx"]) < 1e-4 * max(1, abs(b["vx"])), "set %d at %d" % (b["id"], fseq))

    # oscdump saw one frame message per record, the blobs' ids and enter/leave in the JSON.
    frame_lines = [l for l in dump_lines if "/kelvo_nexara/frame ifi" in l]
    check(len(frame_lines) == len(records), "oscdump: %d frame messages" % len(frame_lines))
    enters = [int(l.split()[-1]) for l in dump_lines if "/kelvo_nexara/enter i" in l]
    check(enters == [i for r in records for i in r["enter"]], "oscdump: enter %s" % enters)

    # CSV rows agree with the JSON.
    with open(os.path.join(out, "t.csv")) as f:
        rows = list(csv.DictReader(f))
    check(len(rows) == sum(len(r["blobs"]) for r in records), "CSV rows")
    by_frame = {(r["frame"], b["id"]): b for r in records for b in r["blobs"]}
    for row in rows:
        b = by_frame[(int(row["frame"]), int(row["id"]))]
        check(abs(float(row["x_px"]) - b["x_px"]) < 1e-3 and
              abs(float(row["y_px"]) - b["y_px"]) < 1e-3, "CSV row %s" % row)

    # The After Effects text: header, units, one block per id, rows at the JSON's positions.
    with open(os.path.join(out, "ae.txt")) as f:
        ae = f.read()
    lines = ae.split("\n")
    check(lines[0] == "Adobe After Effects 8.0 Keyframe Data", "AE header")
    check("\tUnits Per Second\t30\n" in ae and "\tSource Width\t640\n" in ae and
          "\tSource Height\t360\n" in ae, "AE units and size")
    check(lines[-2] == "End of Keyframe Data", "AE end")
    ids = sorted({b["id"] for r in records for b in r["blobs"]})
    check(ae.count("Transform\tPosition\n\tFrame\tX pixels\tY pixels\tZ pixels\n") == len(ids),
          "AE blocks")
    blocks = ae.split("Transform\tPosition\n")[1:]
    for blob_id, block in zip(ids, blocks):
        keys = [l.split("\t")[1:] for l in block.split("\n")[1:] if l.startswith("\t")]
        for frame, x, y, z in keys:
            b = by_frame[(int(frame), blob_id)]
            check(abs(float(x) - b["x_px"]) < 1e-2 and abs(float(y) - b["y_px"]) < 1e-2 and
                  z == "0", "AE key %s of %d" % (frame, blob_id))

    # Blender runs the script; the empties' keyframes sit at the track positions.
    probe = os.path.join(out, "probe.py")
    with open(probe, "w") as f:
        f.write("import bpy, json, sys\n"
                "exec(open(sys.argv[sys.argv.index('--') + 1]).read())\n"
                "out = {}\n"
                "for o in bpy.data.objects:\n"
                "    if not o.name.startswith('blob_'):\n"
                "        continue\n"
                "    keys = {}\n"
                "    for c in o.animation_data.action.fcurves:\n"
                "        for k in c.keyframe_points:\n"
                "            keys.setdefault(int(k.co[0]), [0, 0, 0])[c.array_index] = k.co[1]\n"
                "    out[o.name] = keys\n"
                "open(sys.argv[sys.argv.index('--') + 2], 'w').write(json.dumps(out))\n")
    result = os.path.join(out, "blender.json")
    blender = subprocess.run(["blender", "-b", "--factory-startup", "--python", probe, "--",
                              os.path.join(out, "tracks.py"), result],
                             capture_output=True, text=True, timeout=300)
    check(blender.returncode == 0 and os.path.exists(result),
          "blender: " + blender.stdout[-2000:] + blender.stderr[-2000:])
    with open(result) as f:
        empties = json.load(f)
    check(sorted(empties) == sorted("blob_%d" % i for i in ids), "empties %s" % sorted(empties))
    checked = 0
    for (frame, blob_id), b in by_frame.items():
        x, y, z = empties["blob_%d" % blob_id][str(frame + 1)]
        check(abs(x - b["x_px"] / HEIGHT) < 1e-4 and abs(z + b["y_px"] / HEIGHT) < 1e-4 and
              y == 0, "blender key %d of blob %d" % (frame, blob_id))
        checked += 1
    print("  kx_host: %d frames, %d TUIO frames, %d CSV rows, %d Blender keys agree"
          % (len(records), len(frames), len(rows), checked))


def test_ffmpeg_frei0r(args, tmp, clip):
    tuio = LibloReceiver()
    out = os.path.join(tmp, "ffmpeg")
    os.mkdir(out)
    env = dict(os.environ)
    env["FREI0R_PATH"] = args.frei0r_dir
    env["KELVO_NEXARA_BLOBS_OUT"] = "tuio:udp://127.0.0.1:%d;jsonl:%s/f{instance}.jsonl" % (
        tuio.port, out)
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-vf",
                          "frei0r=kelvo_nexara:Bright", "-f", "null", "-"],
                         capture_output=True, text=True, timeout=300, env=env)
    check(run.returncode == 0, run.stderr)
    tuio.stop()
    names = [n for n in os.listdir(out)]
    check(len(names) == 1 and names[0].endswith(".jsonl"), "FFmpeg files %s" % names)
    records = read_jsonl(os.path.join(out, names[0]))
    check_tracks_follow_squares(records, "FFmpeg JSON")
    frames = check_tuio_stream(tuio_frames(tuio.messages), len(records))
    print("  FFmpeg: %d frames in %s, %d TUIO frames" % (len(records), names[0], len(frames)))


def test_gstreamer(args, tmp):
    """GStreamer makes instances while it sets the element up: only the one that draws writes."""
    out = os.path.join(tmp, "gst")
    os.mkdir(out)
    env = dict(os.environ)
    env["FREI0R_PATH"] = args.frei0r_dir
    env["KELVO_NEXARA_BLOBS_OUT"] = "jsonl:%s/g{instance}.jsonl" % out
    run = subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "pattern=ball",
                          "background-color=0xff404040", "num-buffers=10", "!",
                          "video/x-raw,format=RGBA,width=160,height=120,framerate=30/1", "!",
                          "frei0r-filter-kelvo-nexara", "blob-source=Bright", "!", "fakesink"],
                         capture_output=True, text=True, timeout=300, env=env)
    check(run.returncode == 0, run.stderr)
    check(sorted(os.listdir(out)) == ["g1.jsonl"], "GStreamer files %s" % os.listdir(out))
    records = read_jsonl(os.path.join(out, "g1.jsonl"))
    check([r["frame"] for r in records] == list(range(10)), "GStreamer frames")
    check(len(records[-1]["blobs"]) >= 1, "GStreamer: the ball is tracked")


def test_bad_strings(args, tmp, clip):
    out = os.path.join(tmp, "bad")
    os.mkdir(out)
    cases = [
        ("midi:udp://127.0.0.1:5000", "unknown kind"),
        ("tuio:udp://127.0.0.1", "no port"),
        ("osc:udp://127.0.0.1:0", "out of range"),
        ("osc:udp://127.0.0.1:70000", "out of range"),
        ("csv:%s/missing/folder/x.csv" % out, "cannot write"),
        ("tuio:udp://no-such-host.invalid:3333", "does not resolve"),
    ]
    for item, why in cases:
        outputs = "%s;jsonl:%s/ok.jsonl" % (item, out)
        run = subprocess.run([args.kx_host, "render", args.plugin, clip, "--png-dir",
                              out + "/png", "-y", "--frames", "12", "--no-progress",
                              "--blobs-out", outputs], capture_output=True, text=True, timeout=300)
        check(run.returncode == 0, "%s: %s" % (item, run.stderr))
        said = [l for l in run.stderr.splitlines() if l.startswith("Kelvo Nexara: blobs out")]
        check(len(said) == 1 and item in said[0] and why in said[0],
              "%s: said %s" % (item, said))
        check(len(read_jsonl(os.path.join(out, "ok.jsonl"))) == 12, "%s: the JSON went on" % item)
    # The frei0r module hands the effect a log callback of its own: the line is on FFmpeg's
    # standard error once, as it is on kx_host's.
    env = dict(os.environ)
    env["FREI0R_PATH"] = args.frei0r_dir
    env["KELVO_NEXARA_BLOBS_OUT"] = "midi:udp://127.0.0.1:5000"
    run = subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-i", clip, "-frames:v", "5", "-vf",
                          "frei0r=kelvo_nexara", "-f", "null", "-"],
                         capture_output=True, text=True, timeout=300, env=env)
    check(run.returncode == 0, run.stderr)
    said = [l for l in run.stderr.splitlines() if l.startswith("Kelvo Nexara:")]
    check(said == ["Kelvo Nexara: blobs out: item 'midi:udp://127.0.0.1:5000' ignored: unknown "
                   "kind 'midi' (tuio, osc, jsonl, csv, aftereffects or blender)"],
          "FFmpeg: said %s" % said)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sender", required=True)
    parser.add_argument("--kx-host", required=True)
    parser.add_argument("--plugin", required=True)
    parser.add_argument("--frei0r-dir", required=True)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    tmp = tempfile.mkdtemp(prefix="kx_blobs_")
    failures = 0
    try:
        clip = os.path.join(tmp, "squares.mkv")
        make_clip(clip)
        tests = [("synthetic sender", lambda: test_synthetic_sender(args, tmp)),
                 ("kx_host render", lambda: test_kx_host_render(args, tmp, clip)),
                 ("FFmpeg frei0r", lambda: test_ffmpeg_frei0r(args, tmp, clip)),
                 ("GStreamer", lambda: test_gstreamer(args, tmp)),
                 ("bad strings", lambda: test_bad_strings(args, tmp, clip))]
        for name, test in tests:
            if args.only and args.only not in name:
                continue
            print("[ RUN  ] " + name, flush=True)
            try:
                test()
                print("[  OK  ] " + name, flush=True)
            except Exception:
                failures += 1
                traceback.print_exc()
                print("[ FAIL ] " + name, flush=True)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
