#version 410 core
// Debris simulation: one fragment per piece (x = piece index, 96 x 1). Every run computes the
// whole step of the piece from the current state and writes the quarter that `stage` selects:
//   stage 0 -> s0 (position, velocity)     stage 1 -> s1 (life, gravity, angle, spin)
//   stage 2 -> s2 (size, phase, spawned, life scale)
//   stage 3 -> s3 (depth z, depth velocity, tilt, tilt speed)
// Positions are picture uv (y up), velocities uv per second. A living piece drifts with exact
// drag and gravity, bounces off the body, the floor and the frame sides, and ages; a dead slot
// may be reborn where the body moves near its silhouette edge.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect picture (premultiplied)
uniform sampler2D s0Tex;      // current state
uniform sampler2D s1Tex;
uniform sampler2D s2Tex;
uniform sampler2D s3Tex;
uniform sampler2D physTex;    // physics field: rg body velocity (uv/s)
uniform sampler2D fieldTex;   // mask field: r subject, g small blur, b large blur
uniform sampler2D motionTex;  // motion field: r motion history (mask field when useMotion is 0)

uniform float useMotion;
uniform float dt;
uniform float amount;   // "Debris"
uniform float inertia;  // "Inertia"
uniform float seed;
uniform float stage;
uniform float aspect;

uniform float mG, mTau, mInherit, mPop, mSpin, mLife, mSizeMin, mSizeMax, mSpawn, mDrip, mTurb,
    mSizeBy, mRest, mFric, mCollide, mFloor;

const float kProbeUV = 0.004;  // half span of the silhouette gradient
const int kCandidates = 24;

// The pieces' hash. `precise` keeps the compiler from folding the caller's arithmetic into the
// first product (seed * 0.7 * 123.34 as one constant), which gives other values on every driver.
float h( vec2 p )
{
    precise vec2 q = fract( p * vec2( 123.34, 456.21 ) );
    q += dot( q, q + 45.32 );
    return fract( q.x * q.y );
}

// Central differences of the large mask blur at q.
vec2 edgeGradient( vec2 q )
{
    return vec2( texture( fieldTex, q + vec2( kProbeUV, 0.0 ) ).b -
                     texture( fieldTex, q - vec2( kProbeUV, 0.0 ) ).b,
                 texture( fieldTex, q + vec2( 0.0, kProbeUV ) ).b -
                     texture( fieldTex, q - vec2( 0.0, kProbeUV ) ).b );
}

void main()
{
    int i = int( gl_FragCoord.x );
    float fi = float( i );
    vec4 s0 = texelFetch( s0Tex, ivec2( i, 0 ), 0 );
    vec4 s1 = texelFetch( s1Tex, ivec2( i, 0 ), 0 );
    vec4 s2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
    vec4 s3 = texelFetch( s3Tex, ivec2( i, 0 ), 0 );

    vec2 pos = s0.xy;
    vec2 vel = s0.zw;
    float life = s1.x;
    float gravity = s1.y;
    float angle = s1.z;
    float spin = s1.w;
    float size = s2.x;
    float phase = s2.y;
    float lifeS = s2.w > 0.1 ? s2.w : 1.0;
    float z = s3.x;
    float zVel = s3.y;
    float tilt = s3.z;
    float tiltSpeed = s3.w;
    float spawned = 0.0;

    float sizeMid = 0.5 * ( mSizeMin + mSizeMax );

    if ( life > 0.0 )
    {
        // Drag and gravity, solved exactly: the result does not depend on the frame rate.
        // Bigger pieces are heavier for their area and fall faster.
        float tau = mTau * clamp( size / max( sizeMid, 1e-4 ), 0.35, 2.8 );
        float k = exp( -dt / tau );
        vec2 g = vec2( 0.0, -gravity * tau );
        vec2 u = vel;
        vel = g + ( u - g ) * k;
        pos += g * dt + ( u - g ) * tau * ( 1.0 - k );

        // Turbulence kicks the velocity only: it shows from the next frame.
        vel += ( vec2( h( vec2( fi, seed ) ), h( vec2( seed, fi + 5.0 ) ) ) - 0.5 ) * mTurb *
               vec2( 1.0 / aspect, 1.0 ) * sqrt( dt ) * 4.0;

        // The body: a piece old enough, in the body's depth plane, bounces off the silhouette.
        if ( mCollide > 0.0 && ( 1.0 - life ) * mLife > 0.08 && abs( z ) < 0.28 )
        {
            vec4 F = texture( fieldTex, pos );
            if ( F.r > 0.5 )
            {
                vec2 gn = edgeGradient( pos );
                vec2 gP = vec2( gn.x / aspect, gn.y );
                if ( length( gP ) > 1e-6 )
                {
                    vec2 n = -gP / length( gP );
                    vec2 vP = vec2( vel.x * aspect, vel.y );
                    vec2 bP = texture( physTex, pos ).rg * 1.6;
                    bP.x *= aspect;
                    vec2 vr = vP - bP;
                    float vn = dot( vr, n );
                    if ( vn < 0.0 )
                    {
                        vec2 vt = vr - vn * n;
                        float r = mRest * mCollide;
                        float fr = mFric * mCollide;
                        vr = -r * vn * n + vt * ( 1.0 - fr );
                        spin += ( vt.x * n.y - vt.y * n.x ) * 40.0 * fr;  // grazing hits tumble
                        tiltSpeed += abs( vn ) * 6.0 * fr;
                        vel = vec2( ( bP + vr ).x / aspect, ( bP + vr ).y );
                    }
                    pos += vec2( n.x / aspect, n.y ) *
                           ( max( ( F.g - 0.5 ) * 0.03, 0.0 ) + 0.004 ) * mCollide;
                }
            }
        }

        // The floor: bounce, settle, slide and lie down flat.
        if ( mFloor > 0.5 && mCollide > 0.0 && gravity > 0.05 )
        {
            float fy = 0.03 + size * 0.5;
            if ( pos.y < fy )
            {
                pos.y = fy;
                if ( vel.y < 0.0 )
                {
                    vel.y = -vel.y * mRest;
                    if ( vel.y < 0.06 ) vel.y = 0.0;  // settled
                    vel.x *= 1.0 - mFric * 0.7;
                    spin *= 0.4;
                    tiltSpeed *= 0.3;
                }
                vel.x *= exp( -dt * 6.0 * mFric );
                tilt = mix( tilt, floor( tilt / 3.14159 + 0.5 ) * 3.14159, 0.25 );
            }
        }

        // The frame sides.
        if ( mCollide > 0.0 )
        {
            if ( pos.x < 0.0 && vel.x < 0.0 )
            {
                pos.x = 0.0;
                vel.x = -vel.x * mRest;
            }
            if ( pos.x > 1.0 && vel.x > 0.0 )
            {
                pos.x = 1.0;
                vel.x = -vel.x * mRest;
            }
        }

        zVel *= k;
        z = clamp( z + zVel * dt, -1.1, 3.0 );
        angle += spin * dt;
        spin *= exp( -dt / 1.5 );
        tilt += tiltSpeed * dt;
        tiltSpeed *= exp( -dt / 2.0 );

        life -= dt / ( mLife * lifeS );
        if ( pos.x < -0.2 || pos.x > 1.2 || pos.y < -0.2 || pos.y > 1.35 ) life = 0.0;
    }
    else if ( h( vec2( fi, seed ) ) < min( amount * 0.6 * mSpawn, 0.95 ) )
    {
        for ( int k = 0; k < kCandidates; ++k )
        {
            float fk = float( k );
            vec2 c = vec2( h( vec2( fi * 1.37 + fk, seed * 1.1 ) ),
                           h( vec2( fk * 2.11 + fi, seed * 1.7 + 3.0 ) ) );
            vec2 bv = texture( physTex, c ).rg * 1.6;
            float spd = length( bv * vec2( aspect, 1.0 ) );
            float edge = 1.0 - abs( texture( fieldTex, c ).b - 0.5 ) * 2.0;
            float mot = useMotion > 0.5 ? texture( motionTex, c ).r : 1.0;
            // Near the silhouette, where it moved lately, with something to tear off.
            if ( edge < 0.35 || mot < 0.3 || texture( fxTex, c ).a < 0.6 ) continue;

            vec2 gn = edgeGradient( c );
            vec2 nout = length( gn ) > 1e-5 ? -gn / length( gn ) : vec2( 0.0 );
            // A still body may drip from its underside.
            bool drip = mDrip > 0.0 && nout.y < -0.55 && spd < 0.15;
            if ( spd < 0.15 && !drip ) continue;
            if ( drip && h( vec2( fi + 3.0, seed * 2.3 ) ) > 0.25 ) continue;

            vec4 hh = vec4( h( vec2( fi, seed + 7.0 ) ), h( vec2( fi + 9.0, seed ) ),
                            h( vec2( seed, fi * 3.0 ) ), h( vec2( seed * 0.7, fi + 11.0 ) ) );
            float strong = smoothstep( 0.15, 1.2, spd );  // gentle to violent
            vec2 B = bv * mInherit * inertia;

            pos = c;
            z = 0.0;
            life = 1.0;
            angle = 0.0;
            tilt = 0.0;
            vel = drip ? vec2( 0.0, -0.05 )
                       : B + nout * mPop * ( 0.6 + 0.8 * hh.z ) * ( 0.5 + strong ) *
                                 vec2( 1.0 / aspect, 1.0 ) * inertia +
                             ( hh.xy - 0.5 ) * vec2( 0.14 / aspect, 0.14 ) * ( 0.5 + strong );
            // Some fly at the camera, some away.
            zVel = drip ? 0.0
                        : ( hh.w - 0.5 ) * 2.0 * ( mPop * 1.8 + 0.15 ) * ( 0.4 + strong ) * inertia;
            gravity = ( mG >= 0.0 && mG < 0.5 ) ? 0.02 + 0.12 * hh.x : mG * ( 0.8 + 0.4 * hh.x );
            spin = ( hh.y - 0.5 ) * 2.0 * mSpin * ( 0.5 + strong );
            tiltSpeed = ( hh.z - 0.5 ) * 2.0 * ( mSpin * 1.2 + 0.4 ) * ( 0.4 + strong );

            // Many tiny bits, a few big chunks.
            float target = mSizeBy >= 0.0 ? mSizeMax : mSizeMin;
            size = mix( sizeMid, target, strong * abs( mSizeBy ) ) * ( 0.65 + 0.7 * hh.z );
            size *= exp( ( hh.w - 0.5 ) * 1.9 );
            size = clamp( size, mSizeMin * 0.4, mSizeMax * 2.0 );

            // Light pieces are flung harder, heavy ones lag.
            float massK = clamp( size / max( sizeMid, 1e-4 ), 0.4, 2.5 );
            if ( !drip ) vel = ( vel - B ) / sqrt( massK ) + B * ( 0.7 + 0.6 * fract( hh.y * 5.3 ) );

            lifeS = 0.6 + 0.8 * fract( hh.x * 7.31 + hh.w );
            phase = hh.x * 97.0;
            spawned = 1.0;
            break;
        }
    }

    if ( stage < 0.5 )
        fragColor = vec4( pos, vel );
    else if ( stage < 1.5 )
        fragColor = vec4( max( life, 0.0 ), gravity, angle, spin );
    else if ( stage < 2.5 )
        fragColor = vec4( size, phase, spawned, lifeS );
    else
        fragColor = vec4( z, zVel, tilt, tiltSpeed );
}
