#version 410 core
// One axis of the mask blurs, both kernels in the same pass. The horizontal pass blurs r into
// g and b; the vertical pass blurs g and b along the other axis, so after both g is the small
// two-dimensional Gaussian of r (sigma 2 texels) and b the wide one (sigma 12 texels, taps 3
// texels apart). r and a pass through. Taps beyond the edge repeat the edge texel (clamp to edge).
// The target has the size of src and every tap lies on a texel centre, so each tap reads its
// texel as it is (texelFetch, the index clamped to the edge) instead of filtering four.
out vec4 fragColor;

uniform sampler2D src;
uniform float passIndex;  // 0 horizontal, 1 vertical

void main()
{
    bool vertical = passIndex > 0.5;
    ivec2 p = ivec2( gl_FragCoord.xy );
    ivec2 axis = vertical ? ivec2( 0, 1 ) : ivec2( 1, 0 );
    ivec2 last = textureSize( src, 0 ) - 1;
    vec4 c = texelFetch( src, p, 0 );

    float small = 0.0;
    float smallWeight = 0.0;
    for( int i = -4; i <= 4; ++i )
    {
        float w = exp( -float( i * i ) / 8.0 );
        vec4 s = texelFetch( src, clamp( p + axis * i, ivec2( 0 ), last ), 0 );
        small += w * ( vertical ? s.g : s.r );
        smallWeight += w;
    }

    float large = 0.0;
    float largeWeight = 0.0;
    for( int i = -7; i <= 7; ++i )
    {
        float w = exp( -float( i * i ) / 32.0 );
        vec4 s = texelFetch( src, clamp( p + axis * ( 3 * i ), ivec2( 0 ), last ), 0 );
        large += w * ( vertical ? s.b : s.r );
        largeWeight += w;
    }

    fragColor = vec4( c.r, small / smallWeight, large / largeWeight, c.a );
}
