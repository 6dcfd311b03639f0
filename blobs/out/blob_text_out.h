// The blob outputs' text formats on plain data: a JSON object per frame, CSV rows per blob, and,
// from the keyframe rows gathered over a whole run, the After Effects keyframe text and a
// Blender script. Numbers are written the same in every locale.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "blob_frame_record.h"

namespace kx {

// A number as the shortest text that reads back as the same float; non-finite values as 0.
void appendNumber(std::string& out, double value);
void appendNumber(std::string& out, float value);

// One JSON object and a new line. Positions come 0..1 (x, y, w, h, vx, vy, ax, ay) and in output
// pixels (x_px, y_px, w_px, h_px, vx_px, vy_px, ax_px, ay_px); "lag" is frame -
// detections_frame (-1 before any).
void appendJsonLine(std::string& out, const FrameRecord& record);
// The line that ends a file: the frame after the last one, no blobs, "leave" listing the blobs
// of the last frame, and "end": true.
void appendJsonEnd(std::string& out, const FrameRecord& last);

std::string csvHeader();
// One row per blob; the columns of csvHeader().
void appendCsvRows(std::string& out, const FrameRecord& record);

// One blob's position in one frame, output pixels from the top left.
struct KeyframeRow {
    int32_t id = 0;
    int64_t frame = 0;  // the frame's index from the first recorded frame
    float x = 0.0f, y = 0.0f;
};
// The text form of a row, for the files gathered during a run ("id frame x y"); false when a line
// does not read back.
std::string keyframeRowLine(const KeyframeRow& row);
bool parseKeyframeRowLine(const std::string& line, KeyframeRow& row);

struct KeyframeClip {
    double fps = 30.0;
    int width = 0, height = 0;  // output pixels
};

// A run's frame rate measured from host times (which hosts often round to whole milliseconds):
// the nearest common video rate when within 0.1 % of it, else rounded to 0.001.
double snapFrameRate(double measured);

// "Adobe After Effects 8.0 Keyframe Data": one Transform Position block per blob id (in order of
// id), frames at clip.fps, pixels from the top left. Rows in any order.
std::string afterEffectsText(std::vector<KeyframeRow> rows, const KeyframeClip& clip);
// A Python script for Blender: one empty "blob_ID" per id with a location keyframe per frame
// (Blender frame = frame + 1), X = x / height, Y = 0, Z = -y / height: the picture stands in the
// X-Z plane, one unit per picture height, its top left at the origin.
std::string blenderScript(std::vector<KeyframeRow> rows, const KeyframeClip& clip);

}  // namespace kx
