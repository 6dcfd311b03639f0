// Display matrices to orientations with libavutil's reading of the matrix, EXIF values by their
// table; the picture turned by index arithmetic.
#include "kx_host/media/orientation.h"

#include <cmath>

extern "C" {
#include <libavutil/display.h>
}

namespace kx {

std::string Orientation::describe() const {
    if (transpose) {
        if (flipX == flipY)
            return flipX ? "turned upright (transposed and mirrored)"
                         : "turned upright (transposed)";
        return flipY ? "rotated 90° clockwise" : "rotated 90° anticlockwise";
    }
    if (flipX && flipY) return "rotated 180°";
    if (flipX) return "mirrored left to right";
    if (flipY) return "flipped upside down";
    return "as stored";
}

Orientation orientationFromDisplayMatrix(const int32_t* matrix) {
    Orientation o;
    if (!matrix) return o;
    // The turn players apply: the matrix's rotation (anticlockwise in libavutil's reading)
    // taken clockwise, within 0 .. 360, and the flips its signs show.
    double theta = -std::round(av_display_rotation_get(matrix));
    if (std::isnan(theta)) return o;
    theta -= 360 * std::floor(theta / 360 + 0.9 / 360);
    if (std::fabs(theta - 90) < 1.0) {
        // A mirrored matrix turns the other way round the diagonal.
        o.transpose = true;
        if (matrix[3] > 0) {
            // anticlockwise and flipped vertically: the plain transpose
        } else {
            o.flipY = true;  // clockwise
        }
    } else if (std::fabs(theta - 180) < 1.0) {
        o.flipX = matrix[0] < 0;
        o.flipY = matrix[4] < 0;
    } else if (std::fabs(theta - 270) < 1.0) {
        o.transpose = true;
        if (matrix[3] < 0) {
            o.flipX = o.flipY = true;  // clockwise and flipped vertically
        } else {
            o.flipX = true;  // anticlockwise
        }
    } else if (std::fabs(theta) < 1.0 || std::fabs(theta - 360) < 1.0) {
        o.flipY = matrix[4] < 0;
    } else {
        o.unappliedDegrees = theta;
    }
    return o;
}

Orientation orientationFromExif(long value) {
    Orientation o;
    switch (value) {
        case 2:  // mirrored left to right
            o.flipX = true;
            break;
        case 3:  // turned by 180 degrees
            o.flipX = o.flipY = true;
            break;
        case 4:  // upside down
            o.flipY = true;
            break;
        case 5:  // mirrored on the diagonal from the top left
            o.transpose = true;
            break;
        case 6:  // to be turned 90 degrees clockwise
            o.transpose = o.flipY = true;
            break;
        case 7:  // mirrored on the other diagonal
            o.transpose = o.flipX = o.flipY = true;
            break;
        case 8:  // to be turned 90 degrees anticlockwise
            o.transpose = o.flipX = true;
            break;
        default:
            break;
    }
    return o;
}

Image applyOrientation(const Image& stored, const Orientation& o) {
    if (o.identity() || !stored.valid()) return stored;
    const uint32_t w = o.transpose ? stored.height : stored.width;
    const uint32_t h = o.transpose ? stored.width : stored.height;
    Image shown(w, h);
    for (uint32_t y = 0; y < h; ++y) {
        uint8_t* out = shown.row(y);
        for (uint32_t x = 0; x < w; ++x) {
            uint32_t sx = o.transpose ? y : x;
            uint32_t sy = o.transpose ? x : y;
            if (o.flipX) sx = stored.width - 1 - sx;
            if (o.flipY) sy = stored.height - 1 - sy;
            const uint8_t* in = stored.row(sy) + size_t(sx) * 4;
            out[x * 4 + 0] = in[0];
            out[x * 4 + 1] = in[1];
            out[x * 4 + 2] = in[2];
            out[x * 4 + 3] = in[3];
        }
    }
    return shown;
}

Rational orientSampleAspect(Rational sampleAspect, const Orientation& o) {
    if (!o.transpose || sampleAspect.num <= 0 || sampleAspect.den <= 0) return sampleAspect;
    return {sampleAspect.den, sampleAspect.num};
}

}  // namespace kx
