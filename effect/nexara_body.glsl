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

// Culling. Every dot, box outline and link term of the network is exactly 0 beyond its reach
// (1 - smoothstep( e0, e1, d ) is 0 once d >= e1), so a pixel may skip every term whose reach it
// lies outside of. The tests below keep a margin far above the rounding of the positions they
// compare, so they skip only exact zeros and the picture stays the same; a comparison with NaN
// keeps the term. Blob i has bit i in every mask.
struct Reach
{
    uint left;   // blob centres left of the pixel by more than the line reach
    uint right;  // ... right of it
    uint below;  // ... below it
    uint above;  // ... above it
    uint marks;  // blobs whose box outline or dot may touch the pixel
    uint owners; // blobs with a mark, or a link to a later blob that may touch the pixel
    float lineReach;
};

// Later blobs whose link with blob i may touch the pixel: a link is left out when both of its
// centres lie beyond the line reach on the same side of the pixel (its bounding box, widened by
// the reach, does not hold the pixel). `later` holds the blobs after i.
uint linkPartners( Reach r, uint bit, uint later )
{
    uint apart = ( ( r.left & bit ) != 0u ? r.left : 0u ) | ( ( r.right & bit ) != 0u ? r.right : 0u ) |
                 ( ( r.below & bit ) != 0u ? r.below : 0u ) | ( ( r.above & bit ) != 0u ? r.above : 0u );
    return later & ~apart;
}

// Of the partners of the blob centred at c, those whose link may touch the pixel: the pixel lies
// within the line reach of the line through both centres. A point is never nearer the segment
// than the line that carries it, so a link left out here is exactly 0 at the pixel; the cross
// product's rounding, divided by the length, stays far below the margin in the reach.
uint nearLinks( Reach r, vec2 c, uint partners, vec2 P )
{
    uint near = 0u;
    while( partners != 0u )
    {
        int j = findLSB( partners );
        partners &= partners - 1u;
        vec2 t = toP( ( blobBox[ j ].xy + blobBox[ j ].zw ) * 0.5 ) - c;
        vec2 q = P - c;
        near |= abs( q.x * t.y - q.y * t.x ) > r.lineReach * length( t ) ? 0u : 1u << uint( j );
    }
    return near;
}

// The masks of one pixel over the `candidates`, from the last blob to the first, so that every
// blob's links are known when it is reached. Only blobs in `marksMay` may have a mark, only
// blobs in `linksMay` a link: the pixel's tile rules the others out (see tileSkips).
Reach reachOf( vec2 P, float px, uint candidates, uint marksMay, uint linksMay )
{
    // Positions in P are at most ASPECT() in size; their rounding stays far below this margin.
    float margin = px * 0.02 + 1e-5 * max( ASPECT(), 1.0 );
    float lineReach = px * Line * 0.8 + margin;
    float dotReach = px * 2.5 + margin;
    Reach r = Reach( 0u, 0u, 0u, 0u, 0u, 0u, lineReach );
    uint later = 0u;
    while( candidates != 0u )
    {
        int i = findMSB( candidates );
        uint bit = 1u << uint( i );
        candidates &= ~bit;
        vec2 lo = toP( blobBox[ i ].xy );
        vec2 hi = toP( blobBox[ i ].zw );
        vec2 c = ( lo + hi ) * 0.5;
        r.left |= P.x - c.x > lineReach ? bit : 0u;
        r.right |= c.x - P.x > lineReach ? bit : 0u;
        r.below |= P.y - c.y > lineReach ? bit : 0u;
        r.above |= c.y - P.y > lineReach ? bit : 0u;
        // The outline lies within the line reach of the square of half-size hs around the
        // centre, the dot within dotReach of the centre.
        float hs = max( min( hi.x - lo.x, hi.y - lo.y ) * 0.5 * Box, 0.012 );
        float d = max( abs( P.x - c.x ), abs( P.y - c.y ) );
        bool mark = ( marksMay & bit ) != 0u &&
                    !( ( d > hs + lineReach || d < hs - lineReach ) && d > dotReach );
        bool linked = ( linksMay & bit ) != 0u;
        r.marks |= mark ? bit : 0u;
        r.owners |= mark || ( linked && linkPartners( r, bit, later ) != 0u ) ? bit : 0u;
        later |= linked ? bit : 0u;
    }
    return r;
}

// The network tiles: one word per tile of the picture (a grid over uv), bit i set when blob i's
// dot and outline cannot touch the tile, bit 16 + i when none of its links can. A pixel whose uv
// is not finite, or a table of zeros, skips nothing.
uniform usampler2D netTiles;
uint tileSkips( vec2 uv )
{
    if( !all( lessThan( abs( uv ), vec2( 1e30 ) ) ) ) return 0u;
    vec2 grid = vec2( textureSize( netTiles, 0 ) );
    ivec2 t = ivec2( clamp( floor( uv * grid ), vec2( 0.0 ), max( grid - 1.0, vec2( 0.0 ) ) ) );
    return texelFetch( netTiles, t, 0 ).r;
}

// Dimmed picture, a glow where there is motion, a dot and a box on every tracked blob, and links
// between blob centres closer than "Link_Dist", fading with length and with the fainter blob.
// Blobs, and the links of each, are visited in order; a pixel visits only the blobs and links
// that its tile allows and that may touch it. The visits sit in a loop of their own, not inside
// another loop, so that renderers that run both sides of a branch skip them too.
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
    uint skips = tileSkips( uv );
    uint marksMay = ~skips & counted;
    uint linksMay = ~( skips >> 16u ) & counted;
    Reach reach = reachOf( P, px, marksMay | linksMay, marksMay, linksMay );
    uint owners = reach.owners;
    while( owners != 0u )
    {
        int i = findLSB( owners );
        owners &= owners - 1u;
        uint bit = 1u << uint( i );
        float al = blobInfo[ i ].x;
        vec2 lo = toP( blobBox[ i ].xy );
        vec2 hi = toP( blobBox[ i ].zw );
        vec2 c = ( lo + hi ) * 0.5;

        if( ( reach.marks & bit ) != 0u )
        {
            // A square outline around the centre, half-size scaled by "Box", drawn with the
            // links' soft line profile and width.
            float hs = max( min( hi.x - lo.x, hi.y - lo.y ) * 0.5 * Box, 0.012 );
            vec2 bd = abs( P - c ) - hs;
            float outline = abs( length( max( bd, 0.0 ) ) + min( max( bd.x, bd.y ), 0.0 ) );
            ln = max( ln, ( 1.0 - smoothstep( 0.0, px * Line * 0.8, outline ) ) * al );

            // Centre dot: 1.5 pixels with a one-pixel soft edge.
            ln = max( ln, ( 1.0 - smoothstep( px * 1.5, px * 2.5, length( P - c ) ) ) * al );
        }

        // Links, each unordered pair once.
        uint later = ( linksMay & bit ) != 0u ? linksMay & ~( ( bit << 1u ) - 1u ) : 0u;
        uint partners = nearLinks( reach, c, linkPartners( reach, bit, later ), P );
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
