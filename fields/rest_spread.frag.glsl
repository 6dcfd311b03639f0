#version 410 core
// Rest map, second draw: a block stays at rest only when every block within `reach` blocks of
// it is at rest (the least of them). Texels beyond the field's blocks (a spare row or column
// that keeps the map's sides off powers of two) are 0.
out vec4 fragColor;

uniform sampler2D blockTex;  // the first draw: 1 block at rest, 0 moving
uniform ivec2 blocks;        // blocks over the field
uniform ivec2 reach;         // in blocks, per axis

void main()
{
    ivec2 b = ivec2( gl_FragCoord.xy );
    float rest = 0.0;
    if ( all( lessThan( b, blocks ) ) )
    {
        rest = 1.0;
        ivec2 lo = max( b - reach, ivec2( 0 ) );
        ivec2 hi = min( b + reach, blocks - 1 );
        for ( int y = lo.y; y <= hi.y; ++y )
            for ( int x = lo.x; x <= hi.x; ++x )
                rest = min( rest, texelFetch( blockTex, ivec2( x, y ), 0 ).r );
    }
    fragColor = vec4( rest, 0.0, 0.0, 1.0 );
}
