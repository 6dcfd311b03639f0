
// ---------------------------------------------------------------- output
// Field gradient, colour ramps and the premultiplied output functions every effect ends
// with; after the end marker, the body physics in aspect space.

// Gradient of mask-field channel ch (0..3) in uv units. The mask grows towards the inside of
// the subject, so for channels 0 to 2 it points inwards.
vec2 fieldGrad( vec2 p, int ch )
{
    vec2 e = fieldTexel * 1.5;
    vec4 a = field( p + vec2( e.x, 0.0 ) );
    vec4 b = field( p - vec2( e.x, 0.0 ) );
    vec4 c = field( p + vec2( 0.0, e.y ) );
    vec4 d = field( p - vec2( 0.0, e.y ) );
    return vec2( ( a[ ch ] - b[ ch ] ) / ( 2.0 * e.x ), ( c[ ch ] - d[ ch ] ) / ( 2.0 * e.y ) );
}

// Four-stop ramp: a at t <= 0, b at 1/3, c at 2/3, d at t >= 1.
vec3 grad4( float t, vec3 a, vec3 b, vec3 c, vec3 d )
{
    float s = clamp( t, 0.0, 1.0 ) * 3.0;
    if( s < 1.0 ) return mix( a, b, s );
    if( s < 2.0 ) return mix( b, c, s - 1.0 );
    return mix( c, d, s - 2.0 );
}

// 0xRRGGBB to a colour.
vec3 hex( int h )
{
    return vec3( float( ( h >> 16 ) & 255 ), float( ( h >> 8 ) & 255 ), float( h & 255 ) ) / 255.0;
}

// Straight colour and coverage to premultiplied; both are clamped to 0..1 first.
vec4 outPM( vec3 c, float a )
{
    float ac = clamp( a, 0.0, 1.0 );
    return vec4( clamp( c, 0.0, 1.0 ) * ac, ac );
}

// The final guard: NaN or infinity anywhere gives transparent black; otherwise the colour is
// clamped to 0..1 and rgb is kept at or below alpha. The test looks at the exponent bits, which
// no fast-maths setting of a driver can fold away.
vec4 safePM( vec4 c )
{
    uvec4 exponent = floatBitsToUint( c ) & uvec4( 0x7f800000u );
    if( any( equal( exponent, uvec4( 0x7f800000u ) ) ) ) return vec4( 0.0 );
    c = clamp( c, 0.0, 1.0 );
    return vec4( min( c.rgb, vec3( c.a ) ), c.a );
}

// Premultiplied "over".
vec4 over( vec4 top, vec4 under ) { return top + under * ( 1.0 - top.a ); }

// ---------------------------------------------------------------- end common

// Body velocity in P units per second.
vec2 bodyVelP( vec2 p )
{
    vec2 v = bodyVel( p ) * 1.6;
    return vec2( v.x * ASPECT(), v.y );
}

// The inertial spring's lag and overshoot in P units, scaled by "Inertia".
vec2 inertiaP( vec2 p )
{
    vec2 d = inertiaD( p );
    return vec2( d.x * ASPECT(), d.y ) * Inertia;
}
