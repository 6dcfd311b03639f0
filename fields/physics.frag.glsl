#version 410 core
// Body physics, one draw into two targets:
//   springOut -> spring target: rg spring velocity (uv/s), b mask g, a mask a (the tracked
//                signal's sources, for next frame's temporal derivative)
//   fieldOut  -> physics field: rg body velocity (uv/s), ba spring displacement (uv)
// The body velocity is Lucas-Kanade optical flow of the tracked signal where there is structure
// to trust, carried over from the previous frame and spread in from the ring around elsewhere.
// The spring is driven against the body's acceleration, so content riding it lags and overshoots.
// The window reads the gradient and temporal terms that the terms pass made once per texel
// (physics_terms.frag.glsl).
in vec2 uv;
layout( location = 0 ) out vec4 springOut;
layout( location = 1 ) out vec4 fieldOut;

uniform sampler2D fieldTex;  // mask field: g small blur of the mask, a luma
uniform sampler2D physTex;   // current physics field
uniform sampler2D physVTex;  // current spring target
uniform sampler2D termsTex;  // rg gradient, b temporal derivative; kTermsMargin texels wider
uniform vec2 fieldTexel;
uniform float dt;       // seconds
uniform float warm;     // 0 while the targets hold no real frame yet: everything written as 0
uniform float inertia;  // drive strength; 0 leaves the spring alone

const float kStiffness = 101.0;    // natural frequency about 1.6 Hz
const float kDamping = 7.0349129;  // 2 x 0.35 x sqrt(101): damping ratio 0.35
const float kMaxFlow = 4.0;        // uv/s per component
const float kMaxAccel = 6.0;       // uv/s^2 per component
const float kMaxDisplacement = 0.08;
const float kTwoPi = 6.28318530718;
const int kTermsMargin = 3;  // as in the terms pass: the window's reach in texels

struct Tensor
{
    float sxx, sxy, syy, sxt, syt;
};

// Adds window tap (i, j), 1.5 (i, j) texels from the terms texel c of this field texel, with
// its weight. The tap falls on a texel where i (j) is even and halfway between two where it is
// odd; there it takes the mean of the two, as a filtered read at the tap would.
void addTap( inout Tensor s, ivec2 c, int i, int j )
{
    ivec2 p = c + ( ivec2( 3 * i, 3 * j ) >> 1 );  // floor( 1.5 i ), floor( 1.5 j )
    vec3 k = texelFetch( termsTex, p, 0 ).rgb;
    if( ( i & 1 ) != 0 ) k = 0.5 * ( k + texelFetch( termsTex, p + ivec2( 1, 0 ), 0 ).rgb );
    if( ( j & 1 ) != 0 )
    {
        vec3 k1 = texelFetch( termsTex, p + ivec2( 0, 1 ), 0 ).rgb;
        if( ( i & 1 ) != 0 ) k1 = 0.5 * ( k1 + texelFetch( termsTex, p + ivec2( 1, 1 ), 0 ).rgb );
        k = 0.5 * ( k + k1 );
    }
    vec2 g = k.xy;
    float t = k.z;
    float w = exp( -float( i * i + j * j ) * 0.25 );
    s.sxx += g.x * g.x * w;
    s.sxy += g.x * g.y * w;
    s.syy += g.y * g.y * w;
    s.sxt += g.x * t * w;
    s.syt += g.y * t * w;
}

// One row of the window, i = -2..2, written out so that every tap is fixed when compiled.
#define WINDOW_ROW( j ) addTap( s, c, -2, j ); addTap( s, c, -1, j ); addTap( s, c, 0, j ); addTap( s, c, 1, j ); addTap( s, c, 2, j );

void main()
{
    vec2 e = fieldTexel;
    // The frame time never goes below 1/240 s; the floor keeps a bad value from filling the
    // field with infinities that the neighbour spread would then carry everywhere.
    float h = max( dt, 1.0 / 240.0 );

    vec4 F = texture( fieldTex, uv );
    vec4 P = texture( physTex, uv );
    vec4 V = texture( physVTex, uv );

    // Structure tensor and temporal terms over a 5 x 5 window, 1.5 texels apart.
    Tensor s = Tensor( 0.0, 0.0, 0.0, 0.0, 0.0 );
    ivec2 c = ivec2( gl_FragCoord.xy ) + kTermsMargin;
    WINDOW_ROW( -2 )
    WINDOW_ROW( -1 )
    WINDOW_ROW( 0 )
    WINDOW_ROW( 1 )
    WINDOW_ROW( 2 )
    float sxx = s.sxx, sxy = s.sxy, syy = s.syy, sxt = s.sxt, syt = s.syt;

    // Regularised 2 x 2 solve.
    float tr = sxx + syy;
    float lambda = tr * 0.02 + 0.001;
    float det = ( sxx + lambda ) * ( syy + lambda ) - sxy * sxy;
    vec2 flow = -vec2( ( syy + lambda ) * sxt - sxy * syt, ( sxx + lambda ) * syt - sxy * sxt ) /
                max( det, 1e-6 );
    flow = clamp( flow, -kMaxFlow, kMaxFlow );
    flow *= smoothstep( 0.03, 0.09, length( flow ) );  // keying and sensor noise is not motion
    float ws = smoothstep( 20.0, 200.0, tr ) * warm;   // trust the flow only where there is structure

    // Velocity of the ring around, texels inside the body counting more.
    vec2 nsum = vec2( 0.0 );
    float msum = 0.0;
    for ( int k = 0; k < 8; ++k )
    {
        float a = kTwoPi * float( k ) / 8.0;
        vec2 q = uv + vec2( cos( a ), sin( a ) ) * e * 2.5;
        float m = 0.3 + texture( fieldTex, q ).g;
        nsum += m * texture( physTex, q ).rg;
        msum += m;
    }
    vec2 nbr = nsum / max( msum, 1e-4 );

    // The body keeps its velocity longer than empty space does.
    float inside = smoothstep( 0.3, 0.7, F.g );
    float keep = exp( -h * mix( 4.0, 1.5, inside ) );
    vec2 vel = mix( mix( nbr, P.rg, 0.35 ) * keep, flow, ws * 0.6 ) * warm;
    vec2 acc = clamp( ( vel - P.rg ) / h, -kMaxAccel, kMaxAccel );

    // Semi-implicit damped spring.
    vec2 sv = V.rg + ( -kStiffness * P.ba - kDamping * V.rg - acc * 3.0 * inertia ) * h;
    vec2 d = clamp( P.ba + sv * h, -kMaxDisplacement, kMaxDisplacement );

    springOut = vec4( sv * warm, F.g, F.a );
    fieldOut = vec4( vel, d * warm );
}
