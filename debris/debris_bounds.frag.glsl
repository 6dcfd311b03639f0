#version 410 core
// Debris bounds: once a frame, per piece, the discs outside which the piece adds nothing to the
// draw pass's pixels (96 x 2, one column a piece):
//   row 0: (reach centre, reach radius, cover radius)
//   row 1: (cover centre, size on screen, 1 when the floor contact shadow can show else 0)
// The reach disc is the draw's own reach test. The cover disc is where the piece's shape, and
// the blur a dying piece melts into, can still lift its coverage above the draw's 0.001 cut.
// Both radii are widened a little for rounding. A dead piece has reach -1. A NaN anywhere keeps
// the piece in: the tests that use these are written so that only a sure miss leaves it out.
//
// The cover discs follow the shapes of the draw pass: a change to a shape there needs the same
// change here (a test draws crowds of every material both ways and compares every pixel).
in vec2 uv;
out vec4 fragColor;

uniform sampler2D s0Tex;  // newest state
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform float lastDt;
uniform float aspect;
uniform float mLife, mStretch, mExpand, mFlutA, mFlutW, mQuant;
uniform int mShape;

const float DCAM = 2.0;
// The shape and the end-of-life blur get half of the draw's 0.001 cut each.
const float kHalfCut = 0.0005;
const float kEverywhere = 1e30;

// Radius, in units of the piece's size, beyond which the shape's own coverage is at most
// kHalfCut (zero for the shapes with an edge); -1 when no bound is tighter than the reach (gas
// and light glow far out).
float shapeRadius( float spd, float blurLen )
{
    if ( mShape == 0 ) return 0.94;  // outline radius at most 0.72 + 0.14 + 0.08
    if ( mShape == 1 ) return 0.82;  // polygon at most 0.82 from its centre
    if ( mShape == 2 ) return 1.09;  // |x| < 0.42 and |y| <= 1
    if ( mShape == 3 ) return 1.0 + mStretch * spd * 8.0 + blurLen;  // stretched unit sphere
    if ( mShape == 6 )
    {
        // The streak: along it below its length, across it below where exp(-6 y^2) is kHalfCut.
        float len = 1.0 + mStretch * spd * 14.0 + blurLen;
        return sqrt( len * len + 1.27 );
    }
    if ( mShape == 7 ) return 1.0;   // disc
    if ( mShape >= 8 ) return 0.99;  // square of half side 0.7
    return -1.0;
}

void main()
{
    int i = int( gl_FragCoord.x );
    vec4 s0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
    float life = texelFetch( s1Tex, ivec2( i, 0 ), 0 ).x;
    vec2 s2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 ).xy;
    float z = texelFetch( s3Tex, ivec2( i, 0 ), 0 ).x;
    vec2 mid = vec2( aspect * 0.5, 0.5 );

    float persp = DCAM / max( DCAM + z, 0.35 );
    vec2 cp = mid + ( vec2( s0.x * aspect, s0.y ) - mid ) * persp;
    vec2 vP = vec2( s0.z * aspect, s0.w ) * persp;
    float spd = length( vP );
    float sz0 = s2.x * persp;
    float ext = sz0 * ( 1.0 + mStretch * spd * 8.0 ) * ( 1.0 + mExpand ) * 1.7 + mFlutA * 0.2 +
                spd * lastDt * 1.5;
    float reach = life <= 0.0 ? -1.0 : ext * 1.001 + 1e-5;

    vec2 centre = cp;
    float cover = kEverywhere;
    float age = ( 1.0 - life ) * mLife;
    float endB = 1.0 - smoothstep( 0.0, 0.5, life );
    float sz = sz0 * ( 1.0 + mExpand * ( 1.0 - life ) ) * ( 1.0 + 0.35 * endB );
    float blurLen = spd * lastDt * 0.5 / max( sz, 1e-4 );
    float radius = shapeRadius( spd, blurLen );
    if ( radius >= 0.0 && sz > 0.0 )
    {
        // The blur a dying piece melts into adds at most K exp(-1.6 r^2).
        float dofF = 1.0 - clamp( abs( z ) * 0.35, 0.0, 0.6 ) * 0.35;
        float lifeF = smoothstep( 0.0, 0.3, life ) / ( 1.0 + blurLen * 0.3 );
        float K = 0.85 * 0.35 * endB * ( 1.0 - 0.85 * endB ) * dofF * lifeF;
        if ( K > kHalfCut ) radius = max( radius, sqrt( log( K / kHalfCut ) / 1.6 ) );

        // The centre the shape is drawn around, and how much the motion blur squeezes the
        // piece's own frame along its motion.
        float squeeze = 1.0;
        if ( mQuant > 0.5 )
        {
            float q = max( sz, 0.004 );
            centre = ( floor( cp / q ) + 0.5 ) * q;
        }
        else
        {
            centre += vec2( mFlutA / max( mFlutW, 1e-3 ) * sin( mFlutW * age + s2.y ), 0.0 ) * persp;
            if ( spd > 1e-4 && mShape != 3 && mShape != 6 ) squeeze = 1.0 + blurLen;
        }
        cover = radius * sz * squeeze * 1.01 + 1e-5;
    }
    float shadow = !( life < 0.001 ) && !( s0.y - 0.03 >= 0.2 ) ? 1.0 : 0.0;

    fragColor = gl_FragCoord.y < 1.0 ? vec4( cp, reach, cover ) : vec4( centre, sz0, shadow );
}
