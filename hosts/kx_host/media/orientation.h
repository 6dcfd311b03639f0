// How a clip or a photo is shown upright: the rotation and flips that its display matrix or its
// EXIF orientation (what a phone stores beside landscape pixels) asks for, as players and image
// viewers apply it, and the same turn applied to a decoded picture and its sample aspect ratio.
#pragma once

#include <cstdint>
#include <string>

#include "kx_host/image.h"

namespace kx {

// Shown picture (x, y) = stored picture (sx, sy), where (sx, sy) is (y, x) when `transpose`,
// else (x, y), and then mirrored on the stored width when flipX and on its height when flipY.
// Rotations by quarter turns and flips are the eight values.
struct Orientation {
    bool transpose = false;
    bool flipX = false;
    bool flipY = false;
    // Degrees the display matrix turns by when that is not a multiple of 90 (not applied).
    double unappliedDegrees = 0;

    bool identity() const { return !transpose && !flipX && !flipY; }
    // "rotated 90° clockwise", "flipped vertically" ...: for the render's summary line.
    std::string describe() const;
};

// The orientation a display matrix (9 int32 values, 16.16 and 2.30 fixed point, as FFmpeg
// keeps it) asks for; identity for none.
Orientation orientationFromDisplayMatrix(const int32_t* matrix);
// The orientation an EXIF Orientation value (1 .. 8, as cameras and phones store it) asks for;
// identity for any other value.
Orientation orientationFromExif(long value);

// The picture as shown (rows top first).
Image applyOrientation(const Image& stored, const Orientation& orientation);

// A sample aspect ratio (width / height of a pixel) after the turn: a quarter turn inverts it.
Rational orientSampleAspect(Rational sampleAspect, const Orientation& orientation);

}  // namespace kx
