#version 410 core
// Debris draw: the frame's last pass. For every output pixel it visits the pieces in index
// order, shapes each by its material, lights it like an object standing in the room, sorts it
// in front of the effect (flying at the camera) or behind it, and composites everything with the
// effect picture as valid premultiplied colour. The effect picture is sampled at the output
// pixel with linear filtering, which also scales it up from the internal resolution.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;     // the effect picture (premultiplied)
uniform sampler2D atlasTex;  // newest atlas: one 32 x 32 tile per piece
uniform sampler2D s0Tex;     // newest state
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform float ptime;
uniform float mLife, mStretch, mExpand, mTwinkle, mAdditive, mQuant, mFlutA, mFlutW;
// The shape number. The plug-in builds one program per shape with DEBRIS_SHAPE defined, so a
// driver compiles only that shape's code; without the define the shape is a uniform.
#ifdef DEBRIS_SHAPE
const int mShape = DEBRIS_SHAPE;
#else
uniform int mShape;
#endif
// With cullTiles on, the pieces to visit come from the tile list of this pixel's tile (tileTex,
// tiles of tileSize pixels counted from the viewport's corner tileOrigin), and only those whose
// reach and cover discs (boundsTex) hold the pixel are shaded; otherwise every piece is visited
// and shaded. Either way in index order, so the pixels are the same.
uniform float cullTiles;
uniform sampler2D tileTex;
uniform sampler2D boundsTex;
uniform vec2 tileOrigin;
uniform float tileSize;

const int kPiecesPerWord = 24;
const float DCAM = 2.0;                            // camera distance, picture heights
const vec3 Lk = vec3( -0.4472, 0.6202, 0.6202 );  // key light
const vec2 kTiles = vec2( 12.0, 8.0 );

// The pieces' hash. `precise` keeps the compiler from folding the caller's arithmetic into the
// first product (seed * 0.7 * 123.34 as one constant), which gives other values on every driver.
float h( vec2 p )
{
    precise vec2 q = fract( p * vec2( 123.34, 456.21 ) );
    q += dot( q, q + 45.32 );
    return fract( q.x * q.y );
}

// Straight colour of a premultiplied value, or d where it is (almost) transparent.
vec3 unpm( vec4 c, vec3 d )
{
    return c.a > 1e-3 ? c.rgb / c.a : d;
}

// atan defined at the origin on every driver.
float satan( float y, float x )
{
    return abs( x ) + abs( y ) < 1e-20 ? 0.0 : atan( y, x );
}

vec4 atlasAt( vec2 tile, vec2 q )
{
    return texture( atlasTex, ( tile + q ) / kTiles );
}

// What one pixel gathers: premultiplied layers in front of and behind the effect, their glow,
// and the darkest floor contact shadow.
struct Gather
{
    vec4 front;
    vec4 back;
    vec3 glowF;
    vec3 glowB;
    float floorShadow;
};

// Light bounced from the effect around the pixel, and up from the floor below it: the same for
// every piece at this pixel, so fetched once, where any piece is shaded.
vec3 env;
vec3 floorColour;

void fetchEnvironment()
{
    vec4 envS = texture( fxTex, uv + vec2( 0.05 / aspect, 0.0 ) ) +
                texture( fxTex, uv - vec2( 0.05 / aspect, 0.0 ) ) +
                texture( fxTex, uv + vec2( 0.0, 0.05 ) ) + texture( fxTex, uv - vec2( 0.0, 0.05 ) );
    env = unpm( envS * 0.25, vec3( 0.0 ) ) * min( envS.a * 0.25 + 0.15, 1.0 );
    floorColour = unpm( texture( fxTex, vec2( uv.x, 0.04 ) ), env );
}

// The floor contact shadow of piece i at this pixel, for every piece visited (it is gathered
// before any piece is left out).
void shadowOfPiece( int i, vec2 P, vec2 mid, inout Gather g )
{
    vec2 pos = texelFetch( s0Tex, ivec2( i, 0 ), 0 ).xy;
    float hgt = pos.y - 0.03;
    if ( hgt < 0.2 && uv.y < 0.08 )
    {
        float life = texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x;
        float size = texelFetch( s2Tex, ivec2( i, 0 ), 0 ).x;
        float z = texelFetch( s3Tex, ivec2( i, 0 ), 0 ).x;
        float persp = DCAM / max( DCAM + z, 0.35 );
        vec2 cp = mid + ( vec2( pos.x * aspect, pos.y ) - mid ) * persp;
        float sz0 = size * persp;
        vec2 sp = vec2( P.x - cp.x, ( P.y - 0.03 ) * 5.0 );
        g.floorShadow = max( g.floorShadow, exp( -dot( sp, sp ) / max( sz0 * sz0 * 2.0, 1e-6 ) ) *
                                                exp( -max( hgt, 0.0 ) * 12.0 ) *
                                                step( 0.001, life ) * 0.5 );
    }
}

// Whether piece i can add anything to this pixel: inside its reach and cover discs.
bool touches( int i, vec2 P )
{
    vec4 b0 = texelFetch( boundsTex, ivec2( i, 0 ), 0 );
    vec2 coverCentre = texelFetch( boundsTex, ivec2( i, 1 ), 0 ).xy;
    vec2 dr = P - b0.xy;
    vec2 dc = P - coverCentre;
    return !( b0.z < 0.0 ) && !( dot( dr, dr ) > b0.z * b0.z ) && !( dot( dc, dc ) > b0.w * b0.w );
}

// Piece i shaded at this pixel and composited into its layer.
void drawPiece( int i, vec2 P, vec2 mid, inout Gather g )
{
    vec4 s0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
    vec4 s1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
    vec4 s2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
    vec4 s3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );
    float life = s1.x;
    float z = s3.x;

    // Nearer is bigger.
    float persp = DCAM / max( DCAM + z, 0.35 );
    vec2 cp = mid + ( vec2( s0.x * aspect, s0.y ) - mid ) * persp;
    vec2 vP = vec2( s0.z * aspect, s0.w ) * persp;
    float spd = length( vP );
    float sz0 = s2.x * persp;

    float ext = sz0 * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 +
                spd * lastDt * 1.5;
    vec2 dp0 = P - cp;

    if ( dot( dp0, dp0 ) > ext * ext || life <= 0.0 ) return;

    float age = ( 1.0 - life ) * mLife;
    float ph = s2.y;
    float endB = 1.0 - smoothstep( 0.0, 0.5, life );  // the end of the life melts into a blur
    float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );

    // Flutter.
    vec2 dp = dp0 - vec2( mFlutA / max( mFlutW, 1e-3 ) * sin( mFlutW * age + ph ), 0.0 ) * persp;

    // Motion blur over one frame of shutter; drops and sparks stretch by their own shape.
    float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );
    if ( spd > 1e-4 && mShape != 3 && mShape != 6 )
    {
        vec2 e = vP / spd;
        dp -= e * dot( dp, e ) * ( 1.0 - 1.0 / ( 1.0 + blurLen ) );
    }

    // Pixel snapping: every pixel of the piece uses the same snapped centre.
    if ( mQuant > 0.5 )
    {
        float q = max( sz, 0.004 );
        dp = P - ( floor( cp / q ) + 0.5 ) * q;
    }

    // Orientation; edge-on pieces are foreshortened, leaves glide mostly face-on.
    float ang = s1.z + ( mFlutW > 0.0 ? 0.7 * sin( mFlutW * age + ph * 1.3 ) : 0.0 );
    float tiltP = s3.z + ( mFlutW > 0.0 ? 0.9 * sin( mFlutW * 0.7 * age + ph ) : 0.0 );
    float ct = cos( tiltP );
    float fore = max( abs( ct ), mShape == 2 ? 0.38 : 0.2 );
    float ca = cos( ang );
    float sa = sin( ang );
    vec2 l = vec2( ca * dp.x + sa * dp.y, -sa * dp.x + ca * dp.y ) / sz;  // the piece's own frame
    vec2 lf = vec2( l.x / fore, l.y );

    // Shape: the coverage first. The colour does not change it, so a pixel the piece does not
    // cover is left before any colour is made.
    float m = 0.0;
    float emissive = 0.0;
    float thick = 0.0;  // how much of the side face shows
    vec2 q = vec2( 0.0 );
    if ( mShape == 0 )
    {
        // Irregular fragment.
        float th = satan( lf.y, lf.x );
        float rr = 0.72 + 0.14 * sin( 3.0 * th + ph ) + 0.08 * sin( 5.0 * th + 1.7 * ph );
        float r = length( lf );
        m = 1.0 - smoothstep( rr - 0.06, rr, r );
        thick = smoothstep( rr - 0.12 - ( 1.0 - fore ) * 0.25, rr - 0.04, r ) * 0.35;
    }
    else if ( mShape == 1 )
    {
        // Polygon shard with 3, 4 or 5 sides.
        float nn = 3.0 + floor( fract( ph * 0.37 ) * 3.0 );
        float th = satan( lf.y, lf.x ) + ph;
        float rp = cos( 3.14159 / nn ) / cos( mod( th, 6.28318 / nn ) - 3.14159 / nn );
        float r = length( lf );
        m = 1.0 - smoothstep( 0.82 * rp - 0.03, 0.82 * rp, r );
        thick = smoothstep( 0.82 * rp - 0.1 - ( 1.0 - fore ) * 0.35, 0.82 * rp - 0.02, r );
    }
    else if ( mShape == 2 )
    {
        // Leaf.
        float w = 0.42 * pow( max( 1.0 - lf.y * lf.y, 0.0 ), 0.7 );
        m = ( 1.0 - smoothstep( w - 0.05, w, abs( lf.x ) ) ) * step( abs( lf.y ), 1.0 );
        thick = smoothstep( w - 0.1, w - 0.02, abs( lf.x ) ) * 0.25;
    }
    else if ( mShape == 3 )
    {
        // A small sphere stretched along its motion.
        vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, -1.0 );
        q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
        q.x /= 1.0 + mStretch * spd * 8.0 + blurLen;
        float r = length( q );
        m = 1.0 - smoothstep( 0.85, 1.0, r );
    }
    else if ( mShape == 4 )
    {
        // Three soft lobes rolling around each other.
        float rot = age * ( 0.6 + 0.4 * fract( ph ) );
        vec2 o1 = vec2( cos( ph + rot ), sin( ph + rot ) ) * 0.45;
        vec2 o2 = vec2( cos( 1.7 * ph - rot ), sin( 1.7 * ph - rot ) ) * 0.4;
        float r = length( l );
        float d1 = length( l - o1 );
        float d2 = length( l - o2 );
        m = ( exp( -2.2 * r * r ) + 0.7 * exp( -3.0 * d1 * d1 ) + 0.6 * exp( -3.5 * d2 * d2 ) ) * 0.32;
        emissive = mAdditive;
    }
    else if ( mShape == 5 )
    {
        // A glint.
        float r = length( l );
        float tw = 0.55 + 0.45 * sin( ptime * ( 14.0 + 10.0 * fract( ph ) ) + 5.0 * ph );
        m = ( exp( -14.0 * r * r ) + ( exp( -22.0 * abs( l.x ) ) * exp( -1.5 * l.y * l.y ) +
                                      exp( -22.0 * abs( l.y ) ) * exp( -1.5 * l.x * l.x ) ) *
                                         0.5 ) *
            mix( 1.0, tw, mTwinkle );
        emissive = 1.0;
    }
    else if ( mShape == 6 )
    {
        // A streak behind the spark.
        vec2 e = spd > 1e-4 ? vP / spd : vec2( 0.0, 1.0 );
        q = vec2( dot( dp, e ), e.x * dp.y - e.y * dp.x ) / sz;
        float len = 1.0 + mStretch * spd * 14.0 + blurLen;
        float along = clamp( q.x / len, -1.0, 0.3 );
        m = exp( -6.0 * q.y * q.y ) * smoothstep( -1.0, -0.2, along ) *
            ( 1.0 - smoothstep( 0.0, 0.3, q.x / len ) );
        m *= mix( 1.0, 0.7 + 0.3 * sin( 30.0 * ptime + 7.0 * ph ), mTwinkle );
        emissive = 1.0;
    }
    else if ( mShape == 7 )
    {
        // A disc-shaped grain.
        m = 1.0 - smoothstep( 0.7, 1.0, length( l ) );
    }
    else
    {
        // A flickering square, hidden in about 18 % of the 1/15 s slots. The slot number
        // repeats every 64 slots: the hash multiplies it by 456.21, and a slot number of a long
        // show (ptime up to 4096 s) would leave that product no fraction, every piece either
        // always hidden or never.
        if ( h( vec2( float( i ), mod( floor( ptime * 15.0 ), 64.0 ) ) ) < 0.18 ) return;
        q = dp / sz;
        float edge = max( abs( q.x ), abs( q.y ) );
        m = edge <= 0.7 ? 1.0 : 0.0;
        thick = edge >= 0.55 ? 0.4 : 0.0;
    }

    if ( mShape == 4 ) m /= pow( 1.0 + mExpand * ( 1.0 - life ), 2.0 );  // keeps its mass as it grows
    if ( mShape == 5 ) m += 0.18 / ( 1.0 + 10.0 * dot( l, l ) );          // inverse-square halo

    // End of life: the edges soften into a blur while the piece fades out.
    float rb = length( lf );
    float blob = exp( -1.6 * rb * rb ) * 0.85;
    m = mix( m, min( m, blob ) + blob * 0.35, endB ) * ( 1.0 - 0.85 * endB );

    // Depth of field: far and near pieces are hazier.
    float dof = clamp( abs( z ) * 0.35, 0.0, 0.6 );
    m *= 1.0 - dof * 0.35;
    m *= smoothstep( 0.0, 0.3, life ) / ( 1.0 + blurLen * 0.3 );

    if ( m <= 0.001 ) return;

    // Surface, and the light of the room around the pixel.
    vec3 n = normalize( vec3( ca * sin( tiltP ), sa * sin( tiltP ), ct ) );
    float dif = abs( dot( n, Lk ) );
    float backside = ct < 0.0 ? 0.62 : 1.0;
    // Shape: the colour.
    vec2 tile = vec2( float( i % 12 ), float( i / 12 ) );
    vec2 tuv = clamp( lf * 0.5 + 0.5, 0.02, 0.98 );
    vec4 centre = atlasAt( tile, vec2( 0.5 ) );
    vec4 c = vec4( 0.0 );
    if ( mShape == 0 )
    {
        c = atlasAt( tile, tuv );
    }
    else if ( mShape == 1 )
    {
        c = atlasAt( tile, tuv );
        c.rgb += 0.3 * thick * c.a;  // the cut edge catches light
    }
    else if ( mShape == 2 )
    {
        c = atlasAt( tile, tuv );
        c.rgb *= 0.85 + 0.3 * smoothstep( -0.4, 0.4, lf.x );
        c.rgb += vec3( 0.12, 0.14, 0.05 ) * exp( -90.0 * lf.x * lf.x ) * c.a;  // midrib
    }
    else if ( mShape == 3 )
    {
        // Clear body, bright rim reflecting the room.
        vec3 body = unpm( centre, vec3( 0.6 ) );
        vec3 nd = vec3( 0.9 * q, sqrt( max( 1.0 - 0.81 * dot( q, q ), 0.0 ) ) );
        float fr = pow( 1.0 - nd.z, 3.0 );
        vec3 col = mix( body * 1.05 + 0.08, env + body * 0.6 + 0.25, fr );
        col += vec3( 1.0 ) * pow( max( dot( reflect( -Lk, nd ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 50.0 ) *
               1.6;
        c = vec4( col, 0.85 + 0.15 * fr );
        n = nd;
        dif = 1.0;
        backside = 1.0;
    }
    else if ( mShape == 4 )
    {
        c = vec4( unpm( atlasAt( tile, clamp( l * 0.15 + 0.5, 0.02, 0.98 ) ), vec3( 0.5 ) ), 1.0 );
    }
    else if ( mShape == 5 )
    {
        c = vec4( mix( unpm( centre, vec3( 1.0 ) ), vec3( 1.0 ), 0.35 ) * 1.6, 1.0 );
    }
    else if ( mShape == 6 )
    {
        // White to orange to red as it cools.
        float cool = smoothstep( 0.0, 1.0, age / max( mLife, 1e-3 ) );
        c = vec4( mix( mix( unpm( centre, vec3( 1.0, 0.7, 0.3 ) ), vec3( 1.0, 0.95, 0.8 ), 0.4 ) * 1.8,
                       vec3( 1.0, 0.35, 0.08 ), cool * 0.6 ),
                  1.0 );
    }
    else if ( mShape == 7 )
    {
        c = vec4( unpm( centre, vec3( 0.7 ) ) * ( 0.8 + 0.4 * h( vec2( float( i ), 3.0 ) ) ), 1.0 );
    }
    else
    {
        c = atlasAt( tile, clamp( q * 0.5 + 0.5, 0.02, 0.98 ) );
    }

    // Lighting, for pieces that do not light themselves.
    if ( emissive < 0.5 && mShape != 3 )
    {
        vec3 alb = unpm( c, vec3( 0.5 ) );
        float nearFloor = exp( -max( s0.y - 0.03, 0.0 ) * 10.0 );
        vec3 floorBounce = floorColour * 0.25 * nearFloor;
        vec3 col = alb * ( 0.34 + 0.8 * dif ) * backside + env * alb * 0.45 + floorBounce * alb;
        col = mix( col, col * 0.55, thick );  // the side face is in shade
        if ( mShape == 1 || mShape == 8 )
            col += vec3( 1.0 ) * pow( max( dot( reflect( -Lk, n ), vec3( 0.0, 0.0, 1.0 ) ), 0.0 ), 40.0 ) *
                   0.8;
        c = vec4( min( col, 1.0 ) * c.a, c.a );
    }

    // Every piece a little brighter or darker; far pieces dimmer.
    c.rgb *= 0.72 + 0.56 * fract( ph * 3.17 );
    if ( z > 0.0 ) c.rgb *= 1.0 - clamp( z * 0.18, 0.0, 0.45 );

    // Flying at the camera, a piece passes in front of the body.
    bool isFront = z < -0.05;
    if ( emissive > 0.0 )
    {
        if ( isFront )
            g.glowF += c.rgb * m * emissive;
        else
            g.glowB += c.rgb * m * emissive;
        c *= 1.0 - emissive;
    }
    c *= m;
    if ( isFront )
        g.front = c + g.front * ( 1.0 - c.a );
    else
        g.back = c + g.back * ( 1.0 - c.a );
}

void main()
{
    vec4 f = texture( fxTex, uv );
    vec2 P = vec2( uv.x * aspect, uv.y );
    vec2 mid = vec2( aspect * 0.5, 0.5 );
    Gather g = Gather( vec4( 0.0 ), vec4( 0.0 ), vec3( 0.0 ), vec3( 0.0 ), 0.0 );

    // First every visited piece's floor shadow, and which pieces touch this pixel; then those
    // are shaded. Shading sits in a loop of its own, so pixels that no piece touches skip it.
    bool culling = cullTiles > 0.5;
    uvec4 visit = uvec4( 0xFFFFFFu );  // 4 x 24 = 96 pieces
    if ( culling )
        visit = uvec4( texelFetch( tileTex, ivec2( ( gl_FragCoord.xy - tileOrigin ) / tileSize ), 0 ) );
    uvec4 shade = uvec4( 0u );
    for ( int w = 0; w < 4; ++w )
    {
        uint bits = visit[w];
        while ( bits != 0u )
        {
            int b = findLSB( bits );
            bits &= bits - 1u;
            int i = w * kPiecesPerWord + b;
            shadowOfPiece( i, P, mid, g );
            if ( !culling || touches( i, P ) ) shade[w] |= 1u << uint( b );
        }
    }
    // The room's light, once, where any piece is shaded (a loop that runs at most once, so that
    // renderers without real branches skip it too).
    for ( bool any = shade != uvec4( 0u ); any; any = false ) fetchEnvironment();
    for ( int w = 0; w < 4; ++w )
    {
        uint bits = shade[w];
        while ( bits != 0u )
        {
            int b = findLSB( bits );
            bits &= bits - 1u;
            drawPiece( w * kPiecesPerWord + b, P, mid, g );
        }
    }

    vec4 gB = vec4( g.glowB, clamp( max( g.glowB.r, max( g.glowB.g, g.glowB.b ) ), 0.0, 1.0 ) );
    vec4 gF = vec4( g.glowF, clamp( max( g.glowF.r, max( g.glowF.g, g.glowF.b ) ), 0.0, 1.0 ) );
    vec4 behind = g.back + gB * ( 1.0 - g.back.a );
    behind += vec4( 0.0, 0.0, 0.0, g.floorShadow ) * ( 1.0 - behind.a );  // black under everything
    vec4 res = f + behind * ( 1.0 - f.a );  // the effect covers what is behind it
    vec4 infront = g.front + gF * ( 1.0 - g.front.a );
    vec4 o = infront + res * ( 1.0 - infront.a );
    o.a = clamp( o.a, 0.0, 1.0 );
    fragColor = vec4( clamp( o.rgb, 0.0, o.a ), o.a );
}
