// ---------------------------------------------------------------- PIXO helpers
// Shared helpers of the effect body. SETUP opens main(): picture uv, aspect-space P, one
// target pixel tx, the premultiplied source s4 with its alpha a, straight colour s and luma L.
#define SETUP vec2 uv = i_uv / maxUV; vec2 P = toP( uv ); vec2 tx = 1.0 / resolution; vec4 s4 = srcPM( uv ); float a = s4.a; vec3 s = s4.a > 1e-4 ? s4.rgb / s4.a : vec3( 0.0 ); float L = luma( s );

vec3 S( vec2 p ) { return srcRGB( p ); }
float LU( vec2 p ) { return luma( srcRGB( p ) ); }
float tick( float r ) { return floor( time * r ); }
float grain( float amt ) { return ( hash21( gl_FragCoord.xy + fract( time * 13.7 ) * 97.0 ) - 0.5 ) * amt; }

// (hue, saturation, value), all 0..1.
vec3 rgb2hsv( vec3 c )
{
    vec4 K = vec4( 0.0, -1.0 / 3.0, 2.0 / 3.0, -1.0 );
    vec4 p = mix( vec4( c.bg, K.wz ), vec4( c.gb, K.xy ), step( c.b, c.g ) );
    vec4 q = mix( vec4( p.xyw, c.r ), vec4( c.r, p.yzx ), step( p.x, c.r ) );
    float d = q.x - min( q.w, q.y );
    return vec3( abs( q.z + ( q.w - q.y ) / ( 6.0 * d + 1e-10 ) ), d / ( q.x + 1e-10 ), q.x );
}
vec3 hsv2rgb( vec3 c )
{
    vec3 k = clamp( abs( fract( c.x + vec3( 0.0, 2.0 / 3.0, 1.0 / 3.0 ) ) * 6.0 - 3.0 ) - 1.0, 0.0, 1.0 );
    return c.z * mix( vec3( 1.0 ), k, c.y );
}
vec3 hueRGB( float h, float sat ) { return hsv2rgb( vec3( fract( h ), sat, 1.0 ) ); }
float contrastF( float v, float c ) { return clamp( ( v - 0.5 ) * ( 1.0 + 2.0 * c ) + 0.5, 0.0, 1.0 ); }

// Sobel gradient magnitude of the luma, taps r pixels apart.
float edgeMag( vec2 uv, float r )
{
    vec2 o = r / resolution;
    float tl = LU( uv + vec2( -o.x, o.y ) );
    float tc = LU( uv + vec2( 0.0, o.y ) );
    float tr = LU( uv + vec2( o.x, o.y ) );
    float ml = LU( uv + vec2( -o.x, 0.0 ) );
    float mr = LU( uv + vec2( o.x, 0.0 ) );
    float bl = LU( uv + vec2( -o.x, -o.y ) );
    float bc = LU( uv + vec2( 0.0, -o.y ) );
    float br = LU( uv + vec2( o.x, -o.y ) );
    float gx = ( tr + 2.0 * mr + br ) - ( tl + 2.0 * ml + bl );
    float gy = ( tl + 2.0 * tc + tr ) - ( bl + 2.0 * bc + br );
    return length( vec2( gx, gy ) );
}

// Soft blur of radius r pixels: the centre and two rings of eight taps.
vec3 blurR( vec2 uv, float r )
{
    vec3 sum = 2.0 * S( uv );
    for( int i = 0; i < 8; i++ )
    {
        float an = float( i ) * 0.785398 + 0.39;
        vec2 d = vec2( cos( an ), sin( an ) ) / resolution;
        sum += S( uv + d * r ) + 1.5 * S( uv + d * r * 0.5 );
    }
    return sum / 22.0;
}

// Cellular distance: (nearest, second-nearest) feature point over the 3 x 3 cells around q.
vec2 vor( vec2 q )
{
    vec2 n = floor( q );
    float d1 = 9.0;
    float d2 = 9.0;
    for( int j = -1; j <= 1; j++ )
    {
        for( int i = -1; i <= 1; i++ )
        {
            vec2 cell = n + vec2( float( i ), float( j ) );
            float d = length( q - ( cell + hash22( cell ) ) );
            if( d < d1 )
            {
                d2 = d1;
                d1 = d;
            }
            else if( d < d2 )
            {
                d2 = d;
            }
        }
    }
    return vec2( d1, d2 );
}

// The shared output step: volume lighting, then the mix with the input by "Mix". Dots and
// links over transparent input carry their own strength as alpha.
vec4 finish( vec3 col, float alpha, vec2 uv )
{
    // The picture "Mix" returns to is the input where it stands: read at the wrapper's
    // coordinate before the body's lag moves it, so that "Mix" 0 gives the input back. At
    // "Mix" 1 the input has no weight, but mix() may keep an ulp of it: read where the body
    // reads, so that the picture stays the same bit for bit.
    vec4 o = srcPM( Mix < 1.0 ? fxUV0 / maxUV : uv );
    vec3 orig = o.a > 1e-4 ? o.rgb / o.a : vec3( 0.0 );
#ifdef FX_SKIP_VOLUME_3D
    // "Volume_3D" is at or below 0.001 in every frame this variant draws: vol3D would return
    // the colour unchanged.
    vec3 lit = clamp( col, 0.0, 1.0 );
#else
    vec3 lit = vol3D( clamp( col, 0.0, 1.0 ), uv, Volume_3D );
#endif
    vec3 c = mix( orig, clamp( lit, 0.0, 1.0 ), Mix );
    float al = mix( o.a, clamp( alpha, 0.0, 1.0 ), Mix );
    return safePM( vec4( c * al, al ) );
}
// ---------------------------------------------------------------- end PIXO helpers

#define MAXB 16
uniform vec4 blobBox[ MAXB ];  // uv x0,y0,x1,y1
uniform vec4 blobInfo[ MAXB ]; // alpha, id, area, age
uniform int blobCount;

// Distance from p to the segment ab; a segment of zero length is the point a.
float segD( vec2 p, vec2 a, vec2 b )
{
    vec2 pa = p - a;
    vec2 ba = b - a;
    return length( pa - ba * clamp( dot( pa, ba ) / max( dot( ba, ba ), 1e-20 ), 0.0, 1.0 ) );
}

// The network tiles: eight words for each tile of the picture (a grid over uv), in two texels side
// by side. Word w holds the link row of blob 2w in its low half and of blob 2w + 1 in its high
// half: bit j of blob i's row (j > i) is set when the link between blobs i and j cannot touch the
// tile. Word 7 also holds two summaries in the rows' unused bits: bit 16 + i when blob i's dot and
// outline cannot touch the tile (blob 15 has no row), and bit i (i < 15) when blob i's row skips
// every link (blob 14's row uses only bit 15). Every dot, outline and link term is exactly 0
// beyond its reach (1 - smoothstep( e0, e1, d ) is 0 once d >= e1), and the table leaves out only
// terms that are 0 over the whole tile, so a pixel draws the same picture from the terms its tile
// keeps. A pixel whose uv is not finite, or a table of zeros, skips nothing.
uniform usampler2D netTiles;
void tileSkips( vec2 uv, out uvec4 first, out uvec4 second )
{
    first = uvec4( 0u );
    second = uvec4( 0u );
    if( !all( lessThan( abs( uv ), vec2( 1e30 ) ) ) ) return;
    ivec2 size = textureSize( netTiles, 0 );
    vec2 grid = vec2( size.x / 2, size.y );
    ivec2 t = ivec2( clamp( floor( uv * grid ), vec2( 0.0 ), max( grid - 1.0, vec2( 0.0 ) ) ) );
    first = texelFetch( netTiles, ivec2( 2 * t.x, t.y ), 0 );
    second = texelFetch( netTiles, ivec2( 2 * t.x + 1, t.y ), 0 );
}

// The later blobs blob i may be linked with: those after it, among the `counted`.
uint laterOf( int i, uint counted )
{
    return counted & ~( ( 2u << uint( i ) ) - 1u );
}

// Dimmed picture, a glow where there is motion, a dot and a box on every tracked blob, and links
// between blob centres closer than "Link_Dist", fading with length and with the fainter blob.
// A pixel draws only the dots, outlines and links that its tile keeps; they sit in loops over the
// tile's bits, not behind branches, so that renderers that run both sides of a branch skip them
// too. The terms of finite blobs are at least 0, so the order of the max() does not change the
// picture.
void main()
{
    SETUP
    float px = PX();
    vec4 m = motionAt( uv );

    // White glow scaled by the picture's brightness, and a cool halo that starts earlier.
    vec3 col = s * ( 1.0 - Dim ) +
               vec3( 1.0 ) * smoothstep( 0.12, 0.6, m.r ) * Glow * ( 0.5 + L ) * 0.9 +
               vec3( 0.8, 0.85, 1.0 ) * smoothstep( 0.05, 0.4, m.r ) * Glow * 0.25;

    float ln = 0.0;
#ifndef FX_NO_BLOBS
    // The variant for frames without a tracked blob leaves this out: with blobCount 0 no mask
    // has a bit and ln stays 0.
    int count = clamp( blobCount, 0, MAXB );
    uint counted = count >= MAXB ? 0xFFFFu : ( 1u << uint( count ) ) - 1u;
    uvec4 first, second;
    tileSkips( uv, first, second );

    // Dots and outlines.
    uint marks = ~( second.w >> 16u ) & counted;
    while( marks != 0u )
    {
        int i = findLSB( marks );
        marks &= marks - 1u;
        float al = blobInfo[ i ].x;
        vec2 lo = toP( blobBox[ i ].xy );
        vec2 hi = toP( blobBox[ i ].zw );
        vec2 c = ( lo + hi ) * 0.5;

        // A square outline around the centre, half-size scaled by "Box", drawn with the links'
        // soft line profile and width.
        float hs = max( min( hi.x - lo.x, hi.y - lo.y ) * 0.5 * Box, 0.012 );
        vec2 bd = abs( P - c ) - hs;
        float outline = abs( length( max( bd, 0.0 ) ) + min( max( bd.x, bd.y ), 0.0 ) );
        ln = max( ln, ( 1.0 - smoothstep( 0.0, px * Line * 0.8, outline ) ) * al );

        // Centre dot: 1.5 pixels with a one-pixel soft edge.
        ln = max( ln, ( 1.0 - smoothstep( px * 1.5, px * 2.5, length( P - c ) ) ) * al );
    }

    // Links, each unordered pair once: the rows that keep a link, and in each the later blobs.
    uint rows = ~second.w & counted & 0x7FFFu;
    while( rows != 0u )
    {
        int i = findLSB( rows );
        rows &= rows - 1u;
        uvec4 words = i < 8 ? first : second;
        uint row = words[ ( i >> 1 ) & 3 ] >> uint( 16 * ( i & 1 ) );
        uint partners = ~row & laterOf( i, counted );
        float al = blobInfo[ i ].x;
        vec2 c = ( toP( blobBox[ i ].xy ) + toP( blobBox[ i ].zw ) ) * 0.5;
        while( partners != 0u )
        {
            int j = findLSB( partners );
            partners &= partners - 1u;
            vec2 c2 = toP( ( blobBox[ j ].xy + blobBox[ j ].zw ) * 0.5 );
            float l2 = length( c2 - c );
            if( l2 > Link_Dist ) continue;
            // Fades to 0 at Link_Dist; a zero Link_Dist links nothing (and divides by nothing).
            float fade = Link_Dist > 0.0 ? 1.0 - l2 / Link_Dist : 0.0;
            float sd = segD( P, c, c2 );
            ln = max( ln, ( 1.0 - smoothstep( 0.0, px * Line * 0.8, sd ) ) * fade * min( al, blobInfo[ j ].x ) );
        }
    }

#endif
    col = mix( col, vec3( 1.0 ), clamp( ln, 0.0, 1.0 ) );
    fragColor = finish( col, max( a, ln ), uv );
}
