#version 410 core
// Debris tiles: for every 16 x 16 tile of the output, the pieces the draw pass must visit there:
// those whose reach and cover discs (from the bounds pass) both touch the tile, and those whose
// floor contact shadow can be above zero in it. Every other piece adds exactly nothing to the
// tile, so the draw gives the same pixels visiting only the listed ones, in index order. The
// list is a 96-bit mask, 24 pieces a channel, each channel an integer below 2^24 that a float
// holds exactly. Every test lists the piece when a value is NaN: only a sure miss leaves it out.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D boundsTex;  // 96 x 2, see the bounds pass
uniform float aspect;
uniform vec2 outputSize;  // the draw pass's viewport, pixels
uniform float tileSize;   // pixels

const int kPieces = 96;
const int kPiecesPerWord = 24;
// Beyond this exponent exp(-x) is 0 in float, with or without denormals.
const float kShadowCutoff = 120.0;

// Squared distance from p to the rectangle [lo, hi].
float distance2( vec2 p, vec2 lo, vec2 hi )
{
    vec2 d = max( max( lo - p, p - hi ), 0.0 );
    return dot( d, d );
}

void main()
{
    // The pixel centres of this tile, widened by a pixel on every side for the rasteriser's
    // interpolation of uv, in P (aspect) space.
    vec2 first = floor( gl_FragCoord.xy ) * tileSize;
    vec2 last = min( first + tileSize, outputSize ) - 1.0;
    vec2 uvLo = ( first - 0.5 ) / outputSize;
    vec2 uvHi = ( last + 1.5 ) / outputSize;
    vec2 pLo = vec2( uvLo.x * aspect, uvLo.y );
    vec2 pHi = vec2( uvHi.x * aspect, uvHi.y );
    bool floorRows = uvLo.y < 0.08;

    uvec4 words = uvec4( 0u );
    for ( int i = 0; i < kPieces; ++i )
    {
        vec4 b0 = texelFetch( boundsTex, ivec2( i, 0 ), 0 );  // reach centre, reach, cover
        vec4 b1 = texelFetch( boundsTex, ivec2( i, 1 ), 0 );  // cover centre, size, shadow
        bool listed = !( b0.z < 0.0 ) && !( distance2( b0.xy, pLo, pHi ) > b0.z * b0.z ) &&
                      !( distance2( b1.xy, pLo, pHi ) > b0.w * b0.w );
        if ( floorRows && !( b1.w < 0.5 ) )
        {
            // The shadow's exponent at the nearest point of the tile's floor rows.
            float dx = max( max( pLo.x - b0.x, b0.x - pHi.x ), 0.0 );
            float dy = max( max( 0.03 - min( pHi.y, 0.08 ), pLo.y - 0.03 ), 0.0 ) * 5.0;
            float e = ( dx * dx + dy * dy ) / max( b1.z * b1.z * 2.0, 1e-6 );
            listed = listed || !( e * 0.999 > kShadowCutoff );
        }
        if ( listed )
        {
            int w = i / kPiecesPerWord;
            words[w] |= 1u << uint( i - w * kPiecesPerWord );
        }
    }
    fragColor = vec4( words );
}
