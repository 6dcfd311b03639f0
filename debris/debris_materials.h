// The debris materials: ten rows of physical and visual constants, and the "Material" option's
// mapping to a row. Plain data, no GL.
#pragma once

namespace kx {

// One material row. The simulation reads the physical fields, the draw pass the visual ones
// (flutter, stretch, expand, twinkle, additive glow, pixel snapping, shape); mLife both.
struct DebrisMaterial {
    float mG;        // gravity scale; [0, 0.5) picks a light random gravity per piece
    float mTau;      // velocity relaxation time (s) of a piece of middle size
    float mInherit;  // share of the body's velocity a piece takes with it
    float mPop;      // outward pop along the silhouette normal
    float mSpin;     // spin scale
    float mFlutA;    // flutter amplitude
    float mFlutW;    // flutter angular frequency
    float mStretch;  // stretch along the motion
    float mExpand;   // growth over the life
    float mTwinkle;  // twinkle amount
    float mAdditive; // how much a gas glows by itself
    float mLife;     // lifetime (s)
    float mSizeMin;  // size range: half extent in picture heights
    float mSizeMax;
    float mSpawn;    // birth-rate factor
    float mDrip;     // > 0: drops fall from the underside of a still body
    float mQuant;    // > 0.5: snapped to a pixel grid
    float mTurb;     // strength of random velocity kicks
    int mShape;      // shape number of the draw pass, 0 ... 8
    float mSizeBy;   // violent moves bias the size: > 0 towards mSizeMax, < 0 towards mSizeMin
    float mRest;     // restitution
    float mFric;     // friction
    float mCollide;  // collisions with the body, the floor and the frame sides; 0 switches all off
};

constexpr int kDebrisMaterialCount = 10;
// The row "Light", which an effect may name as its "Auto" material.
constexpr int kDebrisLightRow = 6;

// Row 0 "Fragment" ... 9 "Digital"; the row is clamped to 0 ... 9.
const DebrisMaterial& debrisMaterial(int row);

// The material row for a "Material" option value (rounded half away from zero): -1 for "None"
// (debris off), the effect's own row for "Auto", value - 2 otherwise; clamped to 0 ... 9.
int debrisMaterialRow(float materialParam, int autoRow);

}  // namespace kx
