
// ---------------------------------------------------------------- studio 3D conversion
// Full 2D-to-3D conversion of a finished effect colour: a dome that follows the body, a key
// light that swings against the body's motion, a glossy tube of the effect's own colours along
// the subject's outline, and a drop shadow.

// A glossy tube lying along the wide blur's iso-line at 0.5 + 0.2 * inset, half width
// 0.05 + 0.14 * width in wide-blur units. Straight colours in, premultiplied out.
vec4 rimTube3( vec2 uv, float width, vec3 c0, vec3 c1, vec3 hi, float gloss, float inset, float lumpy )
{
    if( width <= 0.001 ) return vec4( 0.0 );
    float hw = 0.05 + 0.14 * width;
    float cb = 0.5 + inset * 0.2;
    // ASPECT() rather than a plain division: a zero-height target must not turn into NaN.
    vec2 pp = uv * vec2( ASPECT(), 1.0 );
    float nz = ( fbm2( pp * 7.0 + vec2( 0.0, time * 0.1 ) ) - 0.5 ) * lumpy * 1.2;

    float b = field( uv ).b;
    float w = 1.0 - abs( b - cb ) / hw + nz;
    if( w <= 0.0 ) return vec4( 0.0 );

    vec2 e = fieldTexel * 1.5;
    float wx = abs( field( uv + vec2( e.x, 0.0 ) ).b - cb ) - abs( field( uv - vec2( e.x, 0.0 ) ).b - cb );
    float wy = abs( field( uv + vec2( 0.0, e.y ) ).b - cb ) - abs( field( uv - vec2( 0.0, e.y ) ).b - cb );
    float prof = sqrt( clamp( w, 0.0, 1.0 ) );
    vec3 N = normalize( vec3( vec2( wx, wy ) / hw * 5.0 / max( prof, 0.2 ) + vec2( nz ) * 0.6, 1.0 ) );

    vec3 Ld = normalize( vec3( -0.4, 0.6, 0.7 ) );
    float df = max( dot( N, Ld ), 0.0 );
    float sp = pow( max( reflect( -Ld, N ).z, 0.0 ), 20.0 + 60.0 * gloss );
    float fr = ( 1.0 - N.z ) * ( 1.0 - N.z );
    vec3 col = mix( c0, c1, df ) * ( 0.45 + 0.7 * df ) + hi * sp * ( 0.4 + gloss ) + c1 * fr * 0.35;
    float al = smoothstep( 0.0, 0.15, w );
    return vec4( col * al, al );
}

// Relief, edge and shadow are the strengths of the lighting, the outline tube and the drop
// shadow. Premultiplied in and out.
vec4 make3DPM( vec4 fx, vec2 uv, float relief, float edge, float shadow )
{
    // Geometry: the body's dome from the blurs plus fine relief from the picture's luma.
    vec2 e = fieldTexel * 2.0;
    vec4 F = field( uv );
    vec4 fx1 = field( uv + vec2( e.x, 0.0 ) );
    vec4 fx0 = field( uv - vec2( e.x, 0.0 ) );
    vec4 fy1 = field( uv + vec2( 0.0, e.y ) );
    vec4 fy0 = field( uv - vec2( 0.0, e.y ) );
    vec2 gB = 0.65 * vec2( fx1.b - fx0.b, fy1.b - fy0.b ) + 0.35 * vec2( fx1.g - fx0.g, fy1.g - fy0.g );
    vec2 gL = F.r >= 0.2 ? vec2( fx1.a - fx0.a, fy1.a - fy0.a ) : vec2( 0.0 );
    vec3 N = normalize( vec3( -( 7.5 * gB + 2.2 * gL ) * relief, 1.0 ) );

    // The effect's colour, and its hue at full value.
    vec3 c = fx.a > 1e-4 ? fx.rgb / fx.a : vec3( 0.0 );
    float cm = max( c.r, max( c.g, c.b ) );
    vec3 hueC = cm > 1e-3 ? c / cm : vec3( 1.0 );

    // The warm key light swings against the body's motion, so reflections slide as on a
    // turning object; a cool back light and a soft fill.
    vec2 bv = bodyVel( uv ) * 1.6;
    vec3 Lk = normalize( vec3( -0.45 - 0.5 * bv.x, 0.62 - 0.5 * bv.y, 0.62 ) );
    vec3 Lr = normalize( vec3( 0.75, 0.25, -0.35 ) );
    vec3 Lf = normalize( vec3( 0.5, -0.3, 0.8 ) );
    vec3 V = vec3( 0.0, 0.0, 1.0 );

    float dk = max( dot( N, Lk ), 0.0 );
    float df = max( dot( N, Lf ), 0.0 );
    float wrapR = clamp( ( dot( N, Lr ) + 0.55 ) / 1.55, 0.0, 1.0 );
    float fres = pow( 1.0 - max( N.z, 0.0 ), 2.5 );
    vec3 Hk = normalize( Lk + V );
    float nh = max( dot( N, Hk ), 0.0 );
    float coat = pow( nh, 110.0 );
    float broad = pow( nh, 14.0 );
    float ao = mix( 0.55, 1.0, smoothstep( 0.45, 0.92, F.b ) ); // creases near the outline

    vec3 lit = c * ( vec3( 1.0, 0.96, 0.9 ) * dk + vec3( 0.75, 0.85, 1.0 ) * df * 0.28 + 0.4 ) * ao +
               vec3( 1.0, 0.97, 0.92 ) * ( coat * 0.95 + broad * 0.18 ) +
               mix( vec3( 0.65, 0.8, 1.0 ), hueC, 0.65 ) * fres * wrapR * 0.9;
    lit = 1.0 - exp( -lit * 1.7 );          // filmic: nothing clips
    lit = mix( vec3( luma( lit ) ), lit, 1.18 ); // 18 % more vivid
    vec4 r = vec4( mix( c, lit, clamp( relief * 1.1, 0.0, 1.0 ) ) * fx.a, fx.a );

    // The outline tube, tinted by the effect or, where the effect is thin, by the picture just
    // inside the outline.
    vec2 g = fieldGrad( uv, 2 );
    vec2 inw = length( g ) > 1e-3 ? normalize( g ) * 0.015 : vec2( 0.0 );
    vec4 s4 = srcPM( uv + inw );
    vec3 tint = fx.a > 0.25 ? c : ( s4.a > 1e-3 ? s4.rgb / s4.a : vec3( 0.6 ) );
    vec4 rim = rimTube3( uv, edge, tint * 0.3, tint * 1.15 + 0.05, vec3( 1.0 ), 0.9, 0.35, 0.55 );
    vec4 res = over( rim, r );

    // A soft drop shadow and a tight contact shadow, cast to the right and below.
    float sh = smoothstep( 0.05, 0.55, field( uv - vec2( 0.02, -0.032 ) ).b ) * 0.55 +
               smoothstep( 0.3, 0.6, field( uv - vec2( 0.004, -0.006 ) ).b ) * 0.35;
    vec4 outC = over( res, vec4( 0.0, 0.0, 0.0, clamp( sh * shadow, 0.0, 0.9 ) * ( 1.0 - res.a ) ) );
    // The vivid extrapolation and the tube's highlights can leave 0..1 or rise above alpha;
    // this is the program's last colour, so it gets the final guard.
    return safePM( outC );
}
