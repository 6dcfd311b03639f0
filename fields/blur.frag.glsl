#version 410 core
// One axis of the mask blurs, both kernels in the same pass. The horizontal pass blurs r into
// g and b; the vertical pass blurs g and b along the other axis, so after both g is the small
// two-dimensional Gaussian of r (sigma 2 texels) and b the wide one (sigma 12 texels, taps 3
// texels apart). r and a pass through. Taps beyond the edge repeat the edge texel (clamp to edge).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D src;
uniform vec2 dir;         // one texel along the blur axis
uniform float passIndex;  // 0 horizontal, 1 vertical

void main()
{
    bool vertical = passIndex > 0.5;
    vec4 c = texture( src, uv );

    float small = 0.0;
    float smallWeight = 0.0;
    for( int i = -4; i <= 4; ++i )
    {
        float w = exp( -float( i * i ) / 8.0 );
        vec4 s = texture( src, uv + dir * float( i ) );
        small += w * ( vertical ? s.g : s.r );
        smallWeight += w;
    }

    float large = 0.0;
    float largeWeight = 0.0;
    for( int i = -7; i <= 7; ++i )
    {
        float w = exp( -float( i * i ) / 32.0 );
        vec4 s = texture( src, uv + dir * float( 3 * i ) );
        large += w * ( vertical ? s.b : s.r );
        largeWeight += w;
    }

    fragColor = vec4( c.r, small / smallWeight, large / largeWeight, c.a );
}
