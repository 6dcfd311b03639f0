#!/usr/bin/python3
"""The blob outputs into receivers that no one here wrote: Debian's oscdump (liblo-tools), the
python3-liblo decoder and Blender. Everything is sent to 127.0.0.1 only, on ports picked here.

  1. kx_blob_send (the real outputs on synthetic tracks, 16 blobs): TUIO bundles with their
     exact types and order, split below 1,472 bytes and joined by fseq; fseq -1 at start and
     stop; alive lists; the plain OSC messages, a leave for every enter; memory over 10,000
     frames.
  2. Several senders on one TUIO port, into a model of the TUIO 1.1 reference client's rules
     (one list of blobs found by session id alone, one frame counter for all senders): two
     kx_blob_send processes at once, two instances in one process, two kx_host renders at once;
     every blob added once and removed once. The two renders name one JSON file: the second
     writes NAME-2 and says so.
  3. kx_host render --blobs-out on moving squares ("Blob Source" "Bright"): the tracks follow the
     squares, each velocity within 10 % of its square's on every frame after the first half
     second; JSON lines, CSV, After Effects text, the Blender script (run by Blender) and every
     argument TUIO and OSC delivered all agree. A render stopped by SIGINT leaves the earlier
     complete files as they were.
  4. FFmpeg's frei0r filter with KELVO_NEXARA_BLOBS_OUT: the same squares into a receiver and a
     JSON file; GStreamer's element writes one file, from the instance that draws.
  5. Bad strings: one line each, the render goes on.

Run by ctest with the paths of the programs it needs (see tests/CMakeLists.txt).
"""
import argparse
import csv
import json
import os
import re
import shutil
import signal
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
    """Debian's oscdump on a free port; its lines once it has stopped. Its output is read as it
    comes, so that a full pipe never stops it taking datagrams."""

    def __init__(self):
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.0.0.1", 0))
        self.port = probe.getsockname()[1]
        probe.close()
        self.process = subprocess.Popen(["oscdump", "-L", str(self.port)],
                                        stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.lines = []
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        wait_for_udp_port(self.port)

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def stop(self):
        time.sleep(0.3)
        self.process.terminate()
        self.process.wait(timeout=10)
        self.reader.join(timeout=10)
        return self.lines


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


SOURCE = re.compile(r"^KelvoNexara#(\d+)\.(\d+)@(.+)$")


def check_tuio_stream(frames, expected_frames):
    """-1 first and last, fseq rising from frame to frame, one source named for its process and
    instance, alive equal in every part and listing exactly the ids of the sets."""
    check(frames[0][0] == -1 and frames[-1][0] == -1, "fseq -1 at start and stop")
    check(frames[0][2] == [[]] and frames[-1][2] == [[]], "the -1 bundles list no one alive")
    numbered = frames[1:-1]
    check(len(numbered) == expected_frames,
          "%d numbered frames, expected %d" % (len(numbered), expected_frames))
    last = -1
    for i, (fseq, sources, alives, sets) in enumerate(numbered):
        check(fseq > last, "fseq %d after %d" % (fseq, last))
        last = fseq
        check(len(sources) == 1 and SOURCE.match(next(iter(sources))), "source %s" % sources)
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

    # python3-liblo: 16 blobs do not fit one 1,472-byte bundle; each part is complete. The
    # session ids are the tracker's 1 .. 16 on a base of the process's own.
    frames = check_tuio_stream(tuio_frames(tuio.messages), 20)
    first = frames[0][2][0][0]
    for fseq, _, alives, sets in frames:
        check(len(alives) >= 2, "16 blobs in %d bundle(s)" % len(alives))
        check(alives[0] == [(first - 1 + i) % 2147483647 + 1 for i in range(16)],
              "session ids %s" % alives[0])
    blob1 = frames[-1][3][first]
    x, y = blob1[0], blob1[1]
    check(abs(x - (0.04 + 0.019)) < 0.003 and abs(y - 0.3) < 1e-4, "blob 1 at %f %f" % (x, y))
    check(blob1[6] > 0.0, "blob 1 moves right: X %f" % blob1[6])

    # Plain OSC: frame, enter (first frame), blob per blob; no bundles.
    m = osc.messages
    check(all(b is None for b, _, _, _ in m), "plain OSC came in bundles")
    check(m[0][1:3] == ("/kelvo_nexara/frame", "ifi") and m[0][3][0] == 0 and m[0][3][2] == 16,
          "first frame message %s" % (m[0],))
    enters = [a[0] for _, p, t, a in m if p == "/kelvo_nexara/enter" and t == "i"]
    check(enters == list(range(1, 17)), "enter %s" % enters)
    blobs = [(t, a) for _, p, t, a in m if p == "/kelvo_nexara/blob"]
    check(len(blobs) == 20 * 16 and all(t == "iffffffffff" for t, _ in blobs),
          "%d blob messages, types %s" % (len(blobs), {t for t, _ in blobs}))
    frame_numbers = [a[0] for _, p, t, a in m if p == "/kelvo_nexara/frame"]
    check(frame_numbers == list(range(20)), "frame messages %s" % frame_numbers)
    # The sender stops: every blob that entered leaves, once, after the last frame.
    leaves = [a[0] for _, p, t, a in m if p == "/kelvo_nexara/leave"]
    check(leaves == list(range(1, 17)), "leave %s" % leaves)
    check(m[-1][1] == "/kelvo_nexara/leave", "the leaves come last")

    # oscdump: the same bundles as text; fseq rising and the set lines' type tags.
    fseqs = [int(l.split()[-1]) for l in dump_lines if ' si "fseq" ' in l]
    check(fseqs[0] == -1 and fseqs[-1] == -1, "oscdump: -1 at start and stop")
    joined = [f for i, f in enumerate(fseqs[1:-1]) if i == 0 or f != fseqs[i]]
    check(len(joined) == 20 and joined == sorted(set(joined)), "oscdump fseq %s" % joined)
    sets = [l for l in dump_lines if '"set"' in l]
    check(len(sets) == 20 * 16 and all(" sifffffffffff " in l for l in sets), "oscdump sets")
    check(any(re.search(r'"source" "KelvoNexara#\d+\.1@test"', l) for l in dump_lines),
          "oscdump source")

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
        check(sum(1 for _ in f) == 10001, "10,000 JSON lines and the end")


class TuioClientModel:
    """The TUIO 1.1 reference client as it behaves with several senders on one port: one list of
    blobs, a set message finding its blob by session id alone, whichever source sent it; an
    alive list that adds the ids it does not know (for its source) and removes that source's
    blobs it no longer lists; one frame counter for all sources, so that a bundle is taken when
    its fseq is not below the last one taken or more than 100 below it, and its alive and sets
    are dropped as late otherwise."""

    def __init__(self):
        self.last = 0
        self.owner = {}  # session id -> the source that added it
        self.added = []
        self.removed = []
        self.late = 0
        self.updates = 0
        self.sources = set()

    def bundle(self, parts):
        source = alive = fseq = None
        sets = []
        for _, args in parts:
            if args[0] == "source":
                source = args[1]
            elif args[0] == "alive":
                alive = list(args[1:])
            elif args[0] == "set":
                sets.append(args[1])
            elif args[0] == "fseq":
                fseq = args[1]
        self.sources.add(source)
        if not (fseq >= self.last or fseq < self.last - 100):
            self.late += 1
            return
        self.last = fseq
        for s in alive:
            if s not in self.owner:
                self.owner[s] = source
                self.added.append(s)
        for s, owner in list(self.owner.items()):
            if owner == source and s not in alive:
                del self.owner[s]
                self.removed.append(s)
        self.updates += sum(1 for s in sets if s in self.owner)

    def take(self, messages):
        """Every bundle of a LibloReceiver's messages, in arrival order."""
        bundles = {}
        order = []
        for bundle, path, types, args in messages:
            if path != "/tuio/2Dblb":
                continue
            if bundle not in bundles:
                bundles[bundle] = []
                order.append(bundle)
            bundles[bundle].append((types, args))
        for b in order:
            self.bundle(bundles[b])
        return self


def check_each_added_and_removed_once(model, blobs, senders, label):
    check(len(model.sources) == senders, "%s: %d sources %s" % (label, len(model.sources),
                                                                sorted(model.sources)))
    check(len(model.added) == blobs and len(set(model.added)) == blobs,
          "%s: %d added (%d ids), %d blobs sent; %d bundles late"
          % (label, len(model.added), len(set(model.added)), blobs, model.late))
    check(sorted(model.removed) == sorted(model.added) and not model.owner,
          "%s: %d removed of %d added" % (label, len(model.removed), len(model.added)))
    check(model.updates > 0, "%s: no set taken" % label)
    print("  %s: %d senders, %d blobs added and removed once each, %d bundles late"
          % (label, senders, blobs, model.late))


def test_several_senders(args, tmp, clip):
    # Two processes at once, 8 blobs each, their frames interleaved on one port.
    tuio = LibloReceiver()
    target = "tuio:udp://127.0.0.1:%d" % tuio.port
    senders = [subprocess.Popen([args.sender, target, "60", "8", "30", "10"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for _ in range(2)]
    for p in senders:
        _, err = p.communicate(timeout=60)
        check(p.returncode == 0, err)
    tuio.stop()
    check_each_added_and_removed_once(TuioClientModel().take(tuio.messages), 16, 2,
                                      "two processes")

    # Two instances in one process (FFmpeg's split into two filters does this).
    tuio = LibloReceiver()
    run = subprocess.run([args.sender, "tuio:udp://127.0.0.1:%d" % tuio.port, "60", "8", "30",
                          "10", "2"], capture_output=True, text=True, timeout=60)
    check(run.returncode == 0, run.stderr)
    tuio.stop()
    check_each_added_and_removed_once(TuioClientModel().take(tuio.messages), 16, 2,
                                      "two instances")

    # Two kx_host renders at once into one receiver, both naming one JSON file: the second
    # writes t-2.jsonl and says so; each file is one whole render.
    tuio = LibloReceiver()
    out = os.path.join(tmp, "two")
    os.mkdir(out)
    outputs = "tuio:udp://127.0.0.1:%d;jsonl:%s/t.jsonl" % (tuio.port, out)
    renders = [subprocess.Popen([args.kx_host, "render", args.plugin, clip, "-y",
                                 "--png-dir", "%s/png%d" % (out, k), "--no-progress",
                                 "--param", "Blob_Source=Bright", "--blobs-out", outputs],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
               for k in range(2)]
    said = ""
    for p in renders:
        _, err = p.communicate(timeout=300)
        check(p.returncode == 0, err)
        said += err
    tuio.stop()
    check(sorted(n for n in os.listdir(out) if n.endswith(".jsonl")) == ["t-2.jsonl", "t.jsonl"],
          "files %s" % os.listdir(out))
    check(said.count("is being written by another writer; this one writes '%s/t-2.jsonl'"
                     % out) == 1, "said: " + said)
    tracks = 0
    sessions = []
    for name in ("t.jsonl", "t-2.jsonl"):
        records = read_jsonl(os.path.join(out, name))
        check([r["frame"] for r in records] == list(range(FRAMES)), "%s: frames" % name)
        check_tracks_follow_squares(records, name)
        tracks += len({b["id"] for r in records for b in r["blobs"]})
        sessions.append({b["session"] for r in records for b in r["blobs"]})
    check(not (sessions[0] & sessions[1]), "both renders sent the session ids %s"
          % sorted(sessions[0] & sessions[1]))
    check_each_added_and_removed_once(TuioClientModel().take(tuio.messages), tracks, 2,
                                      "two renders")


def test_stopped_render(args, tmp, clip):
    """A render stopped part-way leaves the earlier complete track files as they were and no
    temporary file."""
    out = os.path.join(tmp, "stopped")
    os.mkdir(out)
    outputs = "jsonl:%s/keep.jsonl;csv:%s/keep.csv;blender:%s/keep.py" % (out, out, out)
    command = [args.kx_host, "render", args.plugin, clip, "-y", "-o", out + "/keep.mp4",
               "--no-progress", "--param", "Blob_Source=Bright", "--blobs-out", outputs]
    run = subprocess.run(command, capture_output=True, text=True, timeout=300)
    check(run.returncode == 0, run.stderr)
    names = ("keep.jsonl", "keep.csv", "keep.py")
    before = {}
    for n in names:
        with open(os.path.join(out, n), "rb") as f:
            before[n] = f.read()
    check(before["keep.jsonl"].count(b"\n") == FRAMES + 1, "the whole render's lines")
    # The same command, stopped by SIGINT once some frames' lines are in the temporary file.
    render = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    part = os.path.join(out, "keep.jsonl.part")
    for _ in range(3000):
        if os.path.exists(part) and open(part, "rb").read().count(b"\n") >= 1:
            break
        check(render.poll() is None, "the render ended before it was stopped")
        time.sleep(0.01)
    render.send_signal(signal.SIGINT)
    _, err = render.communicate(timeout=120)
    check(render.returncode == 130, "exit status %d: %s" % (render.returncode, err))
    for n in names:
        with open(os.path.join(out, n), "rb") as f:
            check(f.read() == before[n], "%s changed by the stopped render" % n)
    check("item 'jsonl:%s/keep.jsonl': the render did not finish" % out in err, err)
    check(not any(n.endswith(".part") for n in os.listdir(out)), "left: %s" % os.listdir(out))


def read_jsonl(path):
    """The frame records of a JSON lines file; its last line, the end, is checked and left out."""
    with open(path) as f:
        lines = [json.loads(line) for line in f]
    check(lines and lines[-1].get("end") is True and lines[-1]["blobs"] == [],
          "%s ends with its end line" % path)
    check(not any("end" in r for r in lines[:-1]), "%s: one end line" % path)
    last = lines[-2]["blobs"] if len(lines) > 1 else []
    check(lines[-1]["leave"] == [b["id"] for b in last], "the end: the last blobs leave")
    return lines[:-1]


def nearest_square(blob, frame):
    centres = square_centres(frame)
    d = [((blob["x_px"] - cx) ** 2 + (blob["y_px"] - cy) ** 2) ** 0.5 for cx, cy in centres]
    return min(range(len(d)), key=lambda i: d[i]), min(d)


def check_tracks_follow_squares(records, label):
    """From frame 10 on: two tracks, each within 8 pixels of its square as it was in the frame
    the detections came from; from the first half second on, each velocity within 10 % of its
    square's (120 px/s right, 60 px/s down) on every frame, the other axis within 5 px/s."""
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
            if r["time"] - records[0]["time"] >= 0.5 + 1.0 / FPS:
                speeds[which].append((r["frame"], b["vx_px"], b["vy_px"]))
    check(all(len(v) == 1 for v in ids.values()), "%s: ids %s" % (label, ids))
    worst = 0.0
    for which, axis, speed in ((0, 0, 120.0), (1, 1, 60.0)):
        for frame, vx, vy in speeds[which]:
            v = (vx, vy)
            error = abs(v[axis] - speed) / speed
            worst = max(worst, error)
            check(error <= 0.1 and abs(v[1 - axis]) <= 5.0,
                  "%s: frame %d: square %d moving %g px/s is tracked at %s px/s"
                  % (label, frame, which + 1, speed, v))
    print("  %s: velocities within %.1f %% of the squares' on every frame after 0.5 s"
          % (label, 100.0 * worst))
    return ids


def f32(x):
    """x as the 32-bit float OSC carries."""
    return struct.unpack("f", struct.pack("f", x))[0]


def motion_acceleration(b):
    """TUIO's m for a JSON record: the acceleration along the velocity, or its size."""
    speed = (b["vx"] ** 2 + b["vy"] ** 2) ** 0.5
    if speed > 1e-6:
        return (b["vx"] * b["ax"] + b["vy"] * b["ay"]) / speed
    return (b["ax"] ** 2 + b["ay"] ** 2) ** 0.5


OSC_BLOB_ARGS = ["x", "y", "w", "h", "vx", "vy", "age", "alpha", "ax", "ay"]


def check_osc_against_json(messages, records, label):
    """Every plain OSC message against the JSON records: per frame the frame message, the
    enters, a blob message per blob with each argument the JSON's value, the leaves; after the
    last frame a leave for each blob still there. Each id enters once and leaves once."""
    frames = []
    for bundle, path, types, args in messages:
        check(bundle is None, "%s: plain OSC in a bundle" % label)
        if path == "/kelvo_nexara/frame":
            check(types == "ifi", "%s: frame types %s" % (label, types))
            frames.append({"frame": args, "enter": [], "blob": [], "leave": []})
        else:
            kind = path.rsplit("/", 1)[-1]
            check(frames and kind in ("enter", "blob", "leave"), "%s: %s" % (label, path))
            check(types == ("i" + "f" * 10 if kind == "blob" else "i"),
                  "%s: %s types %s" % (label, path, types))
            frames[-1][kind].append(args if kind == "blob" else args[0])
    check(len(frames) == len(records), "%s: %d frame messages for %d records"
          % (label, len(frames), len(records)))
    own = len(records[-1]["leave"])
    final = frames[-1]["leave"][own:]
    frames[-1]["leave"] = frames[-1]["leave"][:own]
    check(final == [b["id"] for b in records[-1]["blobs"]], "%s: the leaves at the end %s"
          % (label, final))
    for f, r in zip(frames, records):
        check(f["frame"] == [r["frame"], f32(r["time"]), len(r["blobs"])],
              "%s: frame message %s" % (label, f["frame"]))
        check(f["enter"] == r["enter"] and f["leave"] == r["leave"],
              "%s: enter/leave at frame %d" % (label, r["frame"]))
        check(len(f["blob"]) == len(r["blobs"]), "%s: blobs at %d" % (label, r["frame"]))
        for args, b in zip(f["blob"], r["blobs"]):
            want = [b["id"]] + [f32(b[k]) for k in OSC_BLOB_ARGS]
            check(args == want, "%s: frame %d: blob %s, JSON says %s"
                  % (label, r["frame"], args, want))
    enters = [i for f in frames for i in f["enter"]]
    leaves = [i for f in frames for i in f["leave"]] + final
    check(sorted(enters) == sorted(set(enters)) and sorted(leaves) == sorted(enters),
          "%s: enters %s, leaves %s" % (label, enters, leaves))


def check_tuio_against_json(frames, records, label):
    """Every TUIO set argument against the JSON record of its frame."""
    for (fseq, _, alives, sets), r in zip(frames, records):
        check(alives[0] == [b["session"] for b in r["blobs"]], "%s: alive at %d" % (label, fseq))
        for b in r["blobs"]:
            got = sets[b["session"]]
            want = [f32(b["x"]), f32(b["y"]), 0.0, f32(b["w"]), f32(b["h"]), f32(b["area"]),
                    f32(b["vx"]), f32(b["vy"]), 0.0]
            check(got[:9] == want and got[10] == 0.0 and
                  abs(got[9] - motion_acceleration(b)) <= 1e-6 * max(1.0, abs(got[9])),
                  "%s: frame %d: set %s, JSON says %s" % (label, r["frame"], got, b))


def check_csv_against_json(path, records, label):
    """Every CSV column is the JSON record's value of the same name."""
    with open(path) as f:
        rows = list(csv.DictReader(f))
    check(len(rows) == sum(len(r["blobs"]) for r in records), "%s: CSV rows" % label)
    by_frame = {(r["frame"], b["id"]): (r, b) for r in records for b in r["blobs"]}
    for row in rows:
        r, b = by_frame[(int(row["frame"]), int(row["id"]))]
        for column, text in row.items():
            want = b[column] if column in b else r[column]
            check(float(text) == want, "%s: CSV %s %s, JSON %s" % (label, column, text, want))
    return rows


def test_kx_host_render(args, tmp, clip):
    tuio = LibloReceiver()
    osc = LibloReceiver()
    dump = OscdumpReceiver()
    out = os.path.join(tmp, "render")
    os.mkdir(out)
    outputs = ("tuio:udp://127.0.0.1:%d;osc:udp://127.0.0.1:%d;osc:udp://127.0.0.1:%d;"
               "jsonl:%s/t{instance}.jsonl;csv:%s/t.csv;aftereffects:%s/ae.txt;"
               "blender:%s/tracks.py") % (tuio.port, osc.port, dump.port, out, out, out, out)
    run = subprocess.run([args.kx_host, "render", args.plugin, clip, "--png-dir", out + "/png",
                          "--no-progress", "--param", "Blob_Source=Bright",
                          "--blobs-out", outputs], capture_output=True, text=True, timeout=300)
    check(run.returncode == 0, run.stderr)
    check("Kelvo Nexara:" not in run.stderr, "log lines: " + run.stderr)
    tuio.stop()
    osc.stop()
    dump_lines = dump.stop()

    records = read_jsonl(os.path.join(out, "t1.jsonl"))
    check_tracks_follow_squares(records, "kx_host JSON")
    # The clip's times are whole milliseconds (Matroska's unit): the file says them as they are,
    # with no float noise ("0.033", never "0.033000000000000002"), the end line's too.
    with open(os.path.join(out, "t1.jsonl")) as f:
        times = re.findall(r'"time":([^,}]*)', f.read())
    noisy = [t for t in times if not re.fullmatch(r"\d+(\.\d{1,3})?", t)]
    check(len(times) == len(records) + 1 and not noisy, "times with float noise: %s" % noisy[:5])
    check(not any(n.endswith(".part") for n in os.listdir(out)), "a .part file was left")

    # What TUIO and OSC delivered is what the JSON says, frame by frame, argument by argument.
    frames = check_tuio_stream(tuio_frames(tuio.messages), len(records))
    check_tuio_against_json(frames, records, "kx_host TUIO")
    check_osc_against_json(osc.messages, records, "kx_host OSC")

    # oscdump saw one frame message per record, the blobs' ids and enter/leave in the JSON.
    frame_lines = [l for l in dump_lines if "/kelvo_nexara/frame ifi" in l]
    check(len(frame_lines) == len(records), "oscdump: %d frame messages" % len(frame_lines))
    enters = [int(l.split()[-1]) for l in dump_lines if "/kelvo_nexara/enter i" in l]
    check(enters == [i for r in records for i in r["enter"]], "oscdump: enter %s" % enters)
    leaves = [int(l.split()[-1]) for l in dump_lines if "/kelvo_nexara/leave i" in l]
    check(sorted(leaves) == sorted(enters), "oscdump: leave %s" % leaves)

    rows = check_csv_against_json(os.path.join(out, "t.csv"), records, "kx_host")
    by_frame = {(r["frame"], b["id"]): b for r in records for b in r["blobs"]}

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
                 ("several senders", lambda: test_several_senders(args, tmp, clip)),
                 ("kx_host render", lambda: test_kx_host_render(args, tmp, clip)),
                 ("stopped render", lambda: test_stopped_render(args, tmp, clip)),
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
