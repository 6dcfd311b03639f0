#version 410 core
// Rest map, first draw: one texel per block of 8 x 8 field texels, 1 when every texel of the
// block holds a spring displacement (ba) of length at most 0.001, else 0. A NaN or an infinity
// counts as moving; it is told by its bits, which no float optimisation can fold away.
out vec4 fragColor;

uniform sampler2D physTex;  // physics field: ba spring displacement (uv)

const int kBlock = 8;
const float kRest = 0.001;

bool finite( float v ) { return ( floatBitsToUint( v ) & 0x7f800000u ) != 0x7f800000u; }

void main()
{
    ivec2 size = textureSize( physTex, 0 );
    ivec2 lo = ivec2( gl_FragCoord.xy ) * kBlock;
    ivec2 hi = min( lo + kBlock, size );
    float rest = 1.0;
    for ( int y = lo.y; y < hi.y; ++y )
        for ( int x = lo.x; x < hi.x; ++x )
        {
            vec2 d = texelFetch( physTex, ivec2( x, y ), 0 ).ba;
            if ( !finite( d.x ) || !finite( d.y ) || length( d ) > kRest ) rest = 0.0;
        }
    fragColor = vec4( rest, 0.0, 0.0, 1.0 );
}
