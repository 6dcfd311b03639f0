#version 410 core
// Debris tiles: for every 16 x 16 tile of the output, the pieces the draw pass must visit there.
// A piece is listed when its reach can touch a pixel of the tile, or when its floor contact
// shadow can be above zero there; every other piece adds exactly nothing to the tile, so the draw
// pass gives the same pixels visiting only the listed ones, in index order. The list is a 96-bit
// mask, 24 pieces a channel, each channel an integer below 2^24 that a float holds exactly.
// Tests are written so that a NaN lists the piece: only a sure miss leaves it out.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D s0Tex;  // newest state
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform vec2 outputSize;  // the draw pass's viewport, pixels
uniform float tileSize;   // pixels
uniform float mStretch, mExpand, mFlutA;

const int kPieces = 96;
const int kPiecesPerWord = 24;
const float DCAM = 2.0;
// Beyond this exponent exp(-x) is 0 in float, with or without denormals.
const float kShadowCutoff = 120.0;

void main()
{
    // The pixel centres of this tile, widened by a pixel on every side for the rasteriser's
    // interpolation of uv, in uv and in P (aspect) space.
    vec2 first = floor( gl_FragCoord.xy ) * tileSize;
    vec2 last = min( first + tileSize, outputSize ) - 1.0;
    vec2 uvLo = ( first - 0.5 ) / outputSize;
    vec2 uvHi = ( last + 1.5 ) / outputSize;
    vec2 pLo = vec2( uvLo.x * aspect, uvLo.y );
    vec2 pHi = vec2( uvHi.x * aspect, uvHi.y );
    vec2 mid = vec2( aspect * 0.5, 0.5 );
    bool floorRows = uvLo.y < 0.08;

    uvec4 words = uvec4( 0u );
    for ( int i = 0; i < kPieces; ++i )
    {
        vec4 s0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
        float life = texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x;
        float size = texelFetch( s2Tex, ivec2( i, 0 ), 0 ).x;
        float z = texelFetch( s3Tex, ivec2( i, 0 ), 0 ).x;

        float persp = DCAM / max( DCAM + z, 0.35 );
        vec2 cp = mid + ( vec2( s0.x * aspect, s0.y ) - mid ) * persp;
        float spd = length( vec2( s0.z * aspect, s0.w ) * persp );
        float sz0 = size * persp;
        float ext = sz0 * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 +
                    spd * lastDt * 1.5;

        // Nearest point of the tile to the piece's centre.
        vec2 d = max( max( pLo - cp, cp - pHi ), 0.0 );
        float reach = ext * 1.001 + 1e-5;
        bool shaded = !( life <= 0.0 ) && !( dot( d, d ) > reach * reach );

        bool shadow = false;
        if ( floorRows && !( life < 0.001 ) && !( s0.y - 0.03 >= 0.2 ) )
        {
            // The shadow's exponent at the nearest point of the tile's floor rows.
            float dy = max( max( 0.03 - min( pHi.y, 0.08 ), pLo.y - 0.03 ), 0.0 ) * 5.0;
            float e = ( d.x * d.x + dy * dy ) / max( sz0 * sz0 * 2.0, 1e-6 );
            shadow = !( e * 0.999 > kShadowCutoff );
        }

        if ( shaded || shadow )
        {
            int w = i / kPiecesPerWord;
            words[w] |= 1u << uint( i - w * kPiecesPerWord );
        }
    }
    fragColor = vec4( words );
}
