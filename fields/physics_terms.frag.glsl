#version 410 core
// The terms of the physics pass's flow window, made once per texel instead of at every window
// tap that reads them: r, g the spatial gradient of the tracked signal (central differences, in
// signal per uv), b its temporal derivative (per second), a 0. Both are linear in the mask field
// and the spring target, so a filtered read of these terms between texels gives what the same
// read of the field and the spring would have given.
// The target is the field grid widened by kMargin texels on every side, as far as the window
// reaches: texel p holds the terms of field texel p - kMargin, with the field read clamped to its
// edge as a filtered read clamps it. A gradient beside the edge therefore differs from the one
// at the edge, as it does when the taps themselves step past it.
out vec4 fragColor;

uniform sampler2D fieldTex;  // mask field: g small blur of the mask, a luma
uniform sampler2D physVTex;  // current spring target: b, a the mask's g and a one frame back
uniform vec2 fieldTexel;
uniform float dt;  // seconds

const int kMargin = 3;

ivec2 fieldSize;

// Soft mask plus a little luma, at a field texel (clamped to the field).
float trackedNow( ivec2 p )
{
    vec4 m = texelFetch( fieldTex, clamp( p, ivec2( 0 ), fieldSize - 1 ), 0 );
    return 0.75 * m.g + 0.25 * m.a;
}

float trackedBefore( ivec2 p )
{
    vec4 s = texelFetch( physVTex, clamp( p, ivec2( 0 ), fieldSize - 1 ), 0 );
    return 0.75 * s.b + 0.25 * s.a;
}

void main()
{
    fieldSize = textureSize( fieldTex, 0 );
    ivec2 p = ivec2( gl_FragCoord.xy ) - kMargin;
    // As in the window pass: the time step never below 1/240 s.
    float h = max( dt, 1.0 / 240.0 );
    vec2 halfInvStep = 0.5 / max( fieldTexel, vec2( 1e-6 ) );
    vec2 g = vec2( trackedNow( p + ivec2( 1, 0 ) ) - trackedNow( p - ivec2( 1, 0 ) ),
                   trackedNow( p + ivec2( 0, 1 ) ) - trackedNow( p - ivec2( 0, 1 ) ) ) *
             halfInvStep;
    float t = ( trackedNow( p ) - trackedBefore( p ) ) / h;
    fragColor = vec4( g, t, 0.0 );
}
