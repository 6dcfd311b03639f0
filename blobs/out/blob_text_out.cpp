// JSON, CSV, After Effects keyframe text and the Blender script.
#include "blob_text_out.h"

#include "number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace kx {

// JSON has no way to write NaN or infinity, so such values become 0 and the line stays readable.
// The CSV, keyframe and script texts go through the same rule.
void appendNumber(std::string& out, double value) {
    appendShortest(out, std::isfinite(value) ? value : 0.0);
}

// Kept apart from the double form: widened to double, 0.1f is 0.10000000149..., and its shortest
// exact text would be far longer than "0.1".
void appendNumber(std::string& out, float value) {
    appendShortest(out, std::isfinite(value) ? value : 0.0f);
}

namespace {

void appendInt(std::string& out, int64_t value) {
    out += std::to_string(value);
}

// Writes "name":value without a comma, so the caller sets the separators. The name is not escaped
// and has to be plain text.
void key(std::string& out, const char* name, float value) {
    out += '"';
    out += name;
    out += "\":";
    appendNumber(out, value);
}

// Begins with a comma, so it has to follow another member of the object. Ids 3 and 5 under "leave"
// give ,"leave":[3,5] and an empty list gives [].
void idList(std::string& out, const char* name, const std::vector<int32_t>& ids) {
    out += ",\"";
    out += name;
    out += "\":[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i) out += ',';
        appendInt(out, ids[i]);
    }
    out += ']';
}

// Brings all rows of an id together in frame order. The two writers below rely on this: they start
// a new block whenever the id changes, so unsorted rows would split one blob into several blocks.
std::vector<KeyframeRow> sorted(std::vector<KeyframeRow> rows) {
    std::stable_sort(rows.begin(), rows.end(), [](const KeyframeRow& a, const KeyframeRow& b) {
        return a.id != b.id ? a.id < b.id : a.frame < b.frame;
    });
    return rows;
}

}  // namespace

namespace {

// Leaves the object open and without a trailing comma, for the caller to go on. The frame number
// is passed separately because the closing line is numbered one past its record.
void appendJsonHead(std::string& out, const FrameRecord& r, int64_t frame) {
    out += "{\"frame\":";
    appendInt(out, frame);
    out += ",\"time\":";
    appendNumber(out, r.time);
    out += ",\"detections_frame\":";
    appendInt(out, r.detectionsFrame);
    out += ",\"lag\":";
    // Frame 120 with detections from frame 117 has a lag of 3. A negative detections frame means
    // there are none yet, and the lag is then -1 instead of a meaningless difference.
    appendInt(out, r.detectionsFrame < 0 ? -1 : frame - r.detectionsFrame);
    out += ",\"width\":";
    appendInt(out, r.width);
    out += ",\"height\":";
    appendInt(out, r.height);
}

}  // namespace

// Adds exactly one line, with its newline at the very end, so a reader can take the file line by
// line. Positions, sizes, speeds and accelerations appear twice: as stored, and in pixels by the
// record's width or height.
void appendJsonLine(std::string& out, const FrameRecord& r) {
    const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
    appendJsonHead(out, r, r.frame);
    out += ",\"blobs\":[";
    for (size_t i = 0; i < r.blobs.size(); ++i) {
        const BlobState& b = r.blobs[i];
        if (i) out += ',';
        out += "{\"id\":";
        appendInt(out, b.id);
        out += ",\"session\":";
        appendInt(out, b.session);
        out += ',';
        key(out, "x", b.x), out += ',';
        key(out, "y", b.y), out += ',';
        key(out, "w", b.w), out += ',';
        key(out, "h", b.h), out += ',';
        key(out, "x_px", b.x * w), out += ',';
        key(out, "y_px", b.y * h), out += ',';
        key(out, "w_px", b.w * w), out += ',';
        key(out, "h_px", b.h * h), out += ',';
        key(out, "area", b.area), out += ',';
        key(out, "alpha", b.alpha), out += ',';
        key(out, "age", b.age), out += ',';
        key(out, "vx", b.vx), out += ',';
        key(out, "vy", b.vy), out += ',';
        key(out, "vx_px", b.vx * w), out += ',';
        key(out, "vy_px", b.vy * h), out += ',';
        key(out, "ax", b.ax), out += ',';
        key(out, "ay", b.ay), out += ',';
        key(out, "ax_px", b.ax * w), out += ',';
        key(out, "ay_px", b.ay * h);
        out += '}';
    }
    out += ']';
    idList(out, "enter", r.entered);
    idList(out, "leave", r.left);
    out += "}\n";
}

// After a last frame 240 with blobs 3 and 5 the line says frame 241, no blobs, leave [3,5] and
// "end":true. The time and detections frame stay those of the last record, so the lag comes out
// one higher than in that record.
void appendJsonEnd(std::string& out, const FrameRecord& last) {
    appendJsonHead(out, last, last.frame + 1);
    out += ",\"blobs\":[],\"enter\":[]";
    std::vector<int32_t> ids;
    ids.reserve(last.blobs.size());
    for (const BlobState& b : last.blobs) ids.push_back(b.id);
    idList(out, "leave", ids);
    out += ",\"end\":true}\n";
}

std::string csvHeader() {
    // These 24 names have to keep the order in which appendCsvRows() writes its values; a column
    // added in one place has to be added in the other.
    return "frame,time,detections_frame,id,x,y,w,h,x_px,y_px,w_px,h_px,area,alpha,age,vx,vy,"
           "vx_px,vy_px,ax,ay,ax_px,ay_px,session\n";
}

void appendCsvRows(std::string& out, const FrameRecord& r) {
    const float w = static_cast<float>(r.width), h = static_cast<float>(r.height);
    // A frame without blobs adds no row, so gaps in the frame column are frames in which nothing
    // was tracked.
    for (const BlobState& b : r.blobs) {
        appendInt(out, r.frame);
        out += ',';
        appendNumber(out, r.time);
        out += ',';
        appendInt(out, r.detectionsFrame);
        out += ',';
        appendInt(out, b.id);
        // These 19 values stand between the id and the session, in the header's order. The list
        // holds floats, so the integer columns are written outside the loop.
        for (float v : {b.x, b.y, b.w, b.h, b.x * w, b.y * h, b.w * w, b.h * h, b.area, b.alpha,
                        b.age, b.vx, b.vy, b.vx * w, b.vy * h, b.ax, b.ay, b.ax * w, b.ay * h}) {
            out += ',';
            appendNumber(out, v);
        }
        out += ',';
        appendInt(out, b.session);
        out += '\n';
    }
}

// The temporary form of a keyframe: id 7 at frame 12 gives "7 12 960 540.5" and a newline.
// parseKeyframeRowLine() reads the same four fields in this order.
std::string keyframeRowLine(const KeyframeRow& row) {
    std::string out;
    appendInt(out, row.id);
    out += ' ';
    appendInt(out, row.frame);
    out += ' ';
    appendNumber(out, row.x);
    out += ' ';
    appendNumber(out, row.y);
    out += '\n';
    return out;
}

// Expects the line without its newline. On false the row may be partly filled and has to be thrown
// away; text after the fourth number is not looked at.
bool parseKeyframeRowLine(const std::string& line, KeyframeRow& row) {
    const char* p = line.data();
    const char* end = p + line.size();
    auto skip = [&] {
        while (p < end && *p == ' ') ++p;
    };
    // from_chars does not pass over leading blanks, which is why skip() runs before each later
    // number. A line that starts with a blank is refused.
    auto r1 = std::from_chars(p, end, row.id);
    if (r1.ec != std::errc()) return false;
    p = r1.ptr;
    skip();
    auto r2 = std::from_chars(p, end, row.frame);
    if (r2.ec != std::errc()) return false;
    p = r2.ptr;
    skip();
    p = readFloat(p, end, row.x);
    if (!p) return false;
    skip();
    return readFloat(p, end, row.y) != nullptr;
}

double snapFrameRate(double measured) {
    static constexpr double kRates[] = {23.976, 24.0,  25.0, 29.97, 30.0,   48.0,
                                        50.0,   59.94, 60.0, 100.0, 119.88, 120.0};
    // Written as a negated comparison so that NaN, for which every comparison is false, also ends
    // up at 30.
    if (!(measured > 0.0) || !std::isfinite(measured)) return 30.0;
    double best = kRates[0];
    for (double r : kRates)
        if (std::fabs(r - measured) < std::fabs(best - measured)) best = r;
    // Within 0.1 percent the common rate is taken: 29.98 becomes 29.97. Otherwise the measured
    // rate stays, rounded to three decimals: 12.34567 becomes 12.346. The nearest rate is found
    // first, so neighbours as close as 23.976 and 24 do not compete.
    if (std::fabs(best - measured) < 0.001 * best) return best;
    return std::round(measured * 1000.0) / 1000.0;
}

std::string afterEffectsText(std::vector<KeyframeRow> rows, const KeyframeClip& clip) {
    rows = sorted(std::move(rows));
    std::string out = "Adobe After Effects 8.0 Keyframe Data\n\n\tUnits Per Second\t";
    appendNumber(out, clip.fps);
    out += "\n\tSource Width\t" + std::to_string(clip.width);
    out += "\n\tSource Height\t" + std::to_string(clip.height);
    out += "\n\tSource Pixel Aspect Ratio\t1\n\tComp Pixel Aspect Ratio\t1\n";
    // The outer loop has no step of its own: the inner one moves i to the first row of the next
    // id. Each id gets its own Transform block, with frames counted from 0 and a Z of 0.
    for (size_t i = 0; i < rows.size();) {
        const int32_t id = rows[i].id;
        out += "\nTransform\tPosition\n\tFrame\tX pixels\tY pixels\tZ pixels\n";
        for (; i < rows.size() && rows[i].id == id; ++i) {
            out += '\t';
            appendInt(out, rows[i].frame);
            out += '\t';
            appendNumber(out, rows[i].x);
            out += '\t';
            appendNumber(out, rows[i].y);
            out += "\t0\n";
        }
    }
    out += "\nEnd of Keyframe Data\n";
    return out;
}

std::string blenderScript(std::vector<KeyframeRow> rows, const KeyframeClip& clip) {
    rows = sorted(std::move(rows));
    // A clip without a height would otherwise divide by zero below.
    const double h = clip.height > 0 ? clip.height : 1.0;
    std::string out =
        "# Blob tracks from Kelvo Nexara. Run in Blender (blender -b --python THIS.py, or the\n"
        "# Text Editor's Run Script): one empty per blob id with a location keyframe per frame.\n"
        "# The picture stands in the X-Z plane, one unit per picture height, its top left corner "
        "at\n"
        "# the origin: X = x / height, Y = 0, Z = -y / height (x, y in pixels from the top left).\n"
        "import bpy\n\n";
    out += "FPS = ";
    appendNumber(out, clip.fps);
    out += "\nWIDTH = " + std::to_string(clip.width) + "\nHEIGHT = " + std::to_string(clip.height);
    out += "\n# id: [(blender frame, X, Z), ...]\nTRACKS = {\n";
    // The highest frame written, which ends the scene's range. Without rows it stays 0 and the
    // script's own max() makes the range end at 1.
    int64_t last = 0;
    for (size_t i = 0; i < rows.size();) {
        const int32_t id = rows[i].id;
        out += "    " + std::to_string(id) + ": [";
        for (; i < rows.size() && rows[i].id == id; ++i) {
            out += '(';
            // Rows count from 0 and the scene starts at 1, so frame 0 becomes 1.
            appendInt(out, rows[i].frame + 1);
            out += ", ";
            // Both axes are divided by the height, which keeps the picture's proportions. In a
            // 1080 high clip the point (960, 270) becomes X 0.888... and Z -0.25; Z is negated
            // because y grows downwards in the picture and Z upwards in the scene.
            appendNumber(out, static_cast<double>(rows[i].x) / h);
            out += ", ";
            appendNumber(out, -static_cast<double>(rows[i].y) / h);
            out += "), ";
            last = std::max(last, rows[i].frame + 1);
        }
        out += "],\n";
    }
    out += "}\n\n";
    // The scene takes a whole number of frames and a divisor: 29.97 gives fps 30 and fps_base 30 /
    // 29.97, about 1.001, whose quotient is the true rate again. The max() keeps a rate below 0.5
    // from rounding to 0.
    out +=
        "scene = bpy.context.scene\n"
        "scene.render.fps = max(1, round(FPS))\n"
        "scene.render.fps_base = scene.render.fps / FPS if FPS > 0 else 1.0\n"
        "scene.frame_start = 1\n"
        "scene.frame_end = max(scene.frame_start, " +
        std::to_string(last) +
        ")\n"
        "for blob_id, keys in TRACKS.items():\n"
        "    empty = bpy.data.objects.new('blob_%d' % blob_id, None)\n"
        "    empty.empty_display_size = 0.05\n"
        "    scene.collection.objects.link(empty)\n"
        "    for frame, x, z in keys:\n"
        "        empty.location = (x, 0.0, z)\n"
        "        empty.keyframe_insert(data_path='location', frame=frame)\n";
    return out;
}

}  // namespace kx
