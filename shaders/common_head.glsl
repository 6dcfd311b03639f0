// ---------------------------------------------------------------- KelvoFX common
// Shared by every effect program: the framework's field and memory uniforms with their
// accessors, coordinates, hashes and noises, input access and the subject mask.
// Coordinates: uv is 0..1 over the visible picture (y up); P is uv with x times the aspect
// ratio, one unit being the picture height. Colours that enter or leave are premultiplied.
// The program header declares resolution, time, inputTexture and the parameter uniforms.

// ---------------------------------------------------------------- fields and memory
uniform vec2 maxUV;          // part of the input texture that holds the picture
uniform sampler2D maskField; // r mask, g small blur, b large blur, a luma
uniform vec2 fieldTexel;     // one field texel in uv
uniform float beatClock;     // host bars elapsed, fractional
uniform sampler2D motionField; // r motion history, g raw motion, b luma
uniform sampler2D physField;   // rg body velocity (uv/s), ba spring displacement (uv)
uniform sampler2D stateTex;    // effect memory from the previous frame
uniform vec2 stateTexel;
uniform float stateDt;
uniform int stateIter;
uniform sampler2D echoTex0;    // past frames, newest first
uniform sampler2D echoTex1;
uniform sampler2D echoTex2;
uniform sampler2D echoTex3;
uniform vec4 echoAge;          // age in seconds of each past frame
uniform int echoCount;
uniform sampler2D preTex;      // the effect's pre-pass result, drawn smaller
uniform vec2 preTexel;

// Every accessor clamps its uv so that reads outside the picture repeat the edge.
vec4 motionAt( vec2 p ) { return texture( motionField, clamp( p, 0.0, 1.0 ) ); }
vec2 bodyVel( vec2 p ) { return texture( physField, clamp( p, 0.0, 1.0 ) ).rg; }
vec2 inertiaD( vec2 p ) { return texture( physField, clamp( p, 0.0, 1.0 ) ).ba; }
vec4 stateAt( vec2 p ) { return texture( stateTex, clamp( p, 0.0, 1.0 ) ); }
vec4 preAt( vec2 p ) { return texture( preTex, clamp( p, 0.0, 1.0 ) ); }

// The texel under p, unfiltered; p = 1 gives the last texel, never one beyond the texture.
vec4 stateCell( vec2 p )
{
    ivec2 s = textureSize( stateTex, 0 );
    ivec2 i = clamp( ivec2( clamp( p, 0.0, 1.0 ) * vec2( s ) ), ivec2( 0 ), s - 1 );
    return texelFetch( stateTex, i, 0 );
}
vec4 preCell( vec2 p )
{
    ivec2 s = textureSize( preTex, 0 );
    ivec2 i = clamp( ivec2( clamp( p, 0.0, 1.0 ) * vec2( s ) ), ivec2( 0 ), s - 1 );
    return texelFetch( preTex, i, 0 );
}

vec4 echoAt( int i, vec2 p )
{
    vec2 q = clamp( p, 0.0, 1.0 );
    if( i == 0 ) return texture( echoTex0, q );
    if( i == 1 ) return texture( echoTex1, q );
    if( i == 2 ) return texture( echoTex2, q );
    return texture( echoTex3, q );
}

// ---------------------------------------------------------------- coordinates
#define PI 3.14159265359
#define TAU 6.28318530718

// Finite for a zero-height target: the height counts as at least one pixel.
float ASPECT() { return resolution.x / max( resolution.y, 1.0 ); }
float PX() { return 1.0 / max( resolution.y, 1.0 ); }
vec2 toP( vec2 uv ) { return vec2( uv.x * ASPECT(), uv.y ); }
vec2 toUV( vec2 P ) { return vec2( P.x / ASPECT(), P.y ); }
// rot2( a ) * v turns v counter-clockwise by a.
mat2 rot2( float a )
{
    float c = cos( a );
    float s = sin( a );
    return mat2( c, s, -s, c );
}

// ---------------------------------------------------------------- hashes and noises
float hash11( float p )
{
    p = fract( p * 0.1031 );
    p *= p + 33.33;
    p *= p + p;
    return fract( p );
}
float hash21( vec2 p )
{
    vec3 p3 = fract( p.xyx * 0.1031 );
    p3 += dot( p3, p3.yzx + 33.33 );
    return fract( ( p3.x + p3.y ) * p3.z );
}
vec2 hash22( vec2 p )
{
    vec3 p3 = fract( p.xyx * vec3( 0.1031, 0.1030, 0.0973 ) );
    p3 += dot( p3, p3.yzx + 33.33 );
    return fract( ( p3.xx + p3.yz ) * p3.zy );
}
vec3 hash32( vec2 p )
{
    vec3 p3 = fract( p.xyx * vec3( 0.1031, 0.1030, 0.0973 ) );
    p3 += dot( p3, p3.yxz + 33.33 );
    return fract( ( p3.xxy + p3.yzz ) * p3.zyx );
}

// Value noise, 0..1: hashed lattice corners blended with a smooth ramp.
float vnoise( vec2 p )
{
    vec2 i = floor( p );
    vec2 f = fract( p );
    vec2 u = f * f * ( 3.0 - 2.0 * f );
    float a = hash21( i );
    float b = hash21( i + vec2( 1.0, 0.0 ) );
    float c = hash21( i + vec2( 0.0, 1.0 ) );
    float d = hash21( i + vec2( 1.0, 1.0 ) );
    return mix( mix( a, b, u.x ), mix( c, d, u.x ), u.y );
}

// 3D simplex noise without textures, about -1..1.
vec3 _m289( vec3 x ) { return x - floor( x * ( 1.0 / 289.0 ) ) * 289.0; }
vec4 _m289( vec4 x ) { return x - floor( x * ( 1.0 / 289.0 ) ) * 289.0; }
vec4 _perm( vec4 x ) { return _m289( ( x * 34.0 + 1.0 ) * x ); }
// First-order approximation of 1 / sqrt( r ) near r = 0.5 (gradient lengths).
vec4 _tis( vec4 r ) { return 1.79284291400159 - 0.85373472095314 * r; }

float snoise( vec3 v )
{
    const vec2 C = vec2( 1.0 / 6.0, 1.0 / 3.0 );

    // The simplex cell and the offsets to its four corners.
    vec3 i = floor( v + dot( v, C.yyy ) );
    vec3 x0 = v - i + dot( i, C.xxx );
    vec3 g = step( x0.yzx, x0.xyz );
    vec3 l = 1.0 - g;
    vec3 i1 = min( g.xyz, l.zxy );
    vec3 i2 = max( g.xyz, l.zxy );
    vec3 x1 = x0 - i1 + C.xxx;
    vec3 x2 = x0 - i2 + C.yyy;
    vec3 x3 = x0 - 0.5;

    // Corner hashes.
    i = _m289( i );
    vec4 p = _perm( _perm( _perm( i.z + vec4( 0.0, i1.z, i2.z, 1.0 ) ) + i.y +
                           vec4( 0.0, i1.y, i2.y, 1.0 ) ) +
                    i.x + vec4( 0.0, i1.x, i2.x, 1.0 ) );

    // Gradients from a 7 x 7 grid, folded onto an octahedron.
    const float n = 0.142857142857;
    vec4 j = p - 49.0 * floor( p * n * n );
    vec4 gx = floor( j * n );
    vec4 gy = floor( j - 7.0 * gx );
    vec4 x = gx * ( 2.0 * n ) + ( 0.5 * n - 1.0 );
    vec4 y = gy * ( 2.0 * n ) + ( 0.5 * n - 1.0 );
    vec4 h = 1.0 - abs( x ) - abs( y );
    vec4 b0 = vec4( x.xy, y.xy );
    vec4 b1 = vec4( x.zw, y.zw );
    vec4 s0 = floor( b0 ) * 2.0 + 1.0;
    vec4 s1 = floor( b1 ) * 2.0 + 1.0;
    vec4 sh = -step( h, vec4( 0.0 ) );
    vec4 a0 = b0.xzyw + s0.xzyw * sh.xxyy;
    vec4 a1 = b1.xzyw + s1.xzyw * sh.zzww;
    vec3 g0 = vec3( a0.xy, h.x );
    vec3 g1 = vec3( a0.zw, h.y );
    vec3 g2 = vec3( a1.xy, h.z );
    vec3 g3 = vec3( a1.zw, h.w );
    vec4 norm = _tis( vec4( dot( g0, g0 ), dot( g1, g1 ), dot( g2, g2 ), dot( g3, g3 ) ) );
    g0 *= norm.x;
    g1 *= norm.y;
    g2 *= norm.z;
    g3 *= norm.w;

    // Corner contributions.
    vec4 m = max( 0.6 - vec4( dot( x0, x0 ), dot( x1, x1 ), dot( x2, x2 ), dot( x3, x3 ) ), 0.0 );
    m = m * m;
    return 42.0 * dot( m * m, vec4( dot( g0, x0 ), dot( g1, x1 ), dot( g2, x2 ), dot( g3, x3 ) ) );
}

// Five octaves of value noise, 0..1.
float fbm2( vec2 p )
{
    float sum = 0.0;
    float amp = 0.5;
    for( int k = 0; k < 5; k++ )
    {
        sum += amp * vnoise( p );
        p = rot2( 0.5 ) * p * 2.03 + vec2( 11.7 );
        amp *= 0.5;
    }
    return sum / 0.96875;
}

// Four octaves of simplex noise, centred on 0.5.
float fbm3( vec3 p )
{
    float sum = 0.0;
    float amp = 0.5;
    for( int k = 0; k < 4; k++ )
    {
        sum += amp * snoise( p );
        p = p * 2.02 + vec3( 5.1, 1.7, 9.3 );
        amp *= 0.5;
    }
    return 0.5 + 0.5 * sum / 0.9375;
}

// ---------------------------------------------------------------- input and mask
float luma( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

// The input at picture uv p. Reads outside the picture repeat its edge: the coordinate is held
// between the picture's outermost texel centres, so a linear read never takes anything of the
// texels beyond it (a host's texture may be larger than the picture).
vec2 fxInputUV( vec2 p )
{
    vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    return clamp( p * maxUV, h, max( maxUV - h, h ) );
}
vec4 srcPM( vec2 p ) { return texture( inputTexture, fxInputUV( p ) ); }

// Straight colour; black where the input is (nearly) transparent.
vec3 srcRGB( vec2 p )
{
    vec4 c = srcPM( p );
    return c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
}

// The subject mask at full resolution, by the same rule as the mask pass: everything in
// "Full Frame"; otherwise 0 the input's alpha, 1 a luma key, 2 everything.
float maskAt( vec2 p )
{
    vec4 c = srcPM( p );
    if( Scope < 0.5 ) return 1.0;
    int m = int( Mask_Source + 0.5 );
    if( m == 1 )
    {
        vec3 s = c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
        return smoothstep( Luma_Key - 0.04, Luma_Key + 0.04, luma( s ) ) * step( 1e-4, c.a );
    }
    if( m == 2 ) return 1.0;
    return c.a;
}

vec4 field( vec2 p ) { return texture( maskField, clamp( p, 0.0, 1.0 ) ); }
