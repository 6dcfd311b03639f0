
// ---------------------------------------------------------------- studio volume
// Light relief for an effect's own colour: the mask field's blurs read as an inflated height
// field, fine relief from the picture's luma, lit by one key light with rim and specular.
// Over a flat field (mask and blurs at 1, even luma) the colour keeps its look.
vec3 vol3D( vec3 col, vec2 uv, float amt )
{
    if( amt <= 0.001 ) return col;

    vec2 e = fieldTexel * 2.0;
    vec4 F = field( uv );
    vec4 fx1 = field( uv + vec2( e.x, 0.0 ) );
    vec4 fx0 = field( uv - vec2( e.x, 0.0 ) );
    vec4 fy1 = field( uv + vec2( 0.0, e.y ) );
    vec4 fy0 = field( uv - vec2( 0.0, e.y ) );
    // Body: wide blur 65 %, small blur 35 %. Luma relief only inside the subject.
    vec2 gB = 0.65 * vec2( fx1.b - fx0.b, fy1.b - fy0.b ) + 0.35 * vec2( fx1.g - fx0.g, fy1.g - fy0.g );
    vec2 gL = F.r >= 0.2 ? vec2( fx1.a - fx0.a, fy1.a - fy0.a ) : vec2( 0.0 );
    vec2 gM = vec2( fx1.r - fx0.r, fy1.r - fy0.r ); // the crisp silhouette: makes the rim

    vec3 N = normalize( vec3( -( 7.0 * gB + 1.2 * gM + 1.8 * gL ), 1.0 ) );
    vec3 Ld = normalize( vec3( -0.45, 0.55, 0.7 ) );
    vec3 H = normalize( Ld + vec3( 0.0, 0.0, 1.0 ) );

    // Diffuse and specular are measured against a flat surface facing the viewer, so that
    // flat parts keep their colour.
    float flatD = 0.3 + Ld.z;
    float flatS = pow( H.z, 40.0 );
    float dif = ( 0.3 + clamp( dot( N, Ld ), 0.0, 1.0 ) ) / flatD;
    float rim = pow( 1.0 - clamp( N.z, 0.0, 1.0 ), 1.6 );
    float spc = max( pow( clamp( dot( N, H ), 0.0, 1.0 ), 40.0 ) - flatS, 0.0 );
    float ao = F.b > 0.98 ? 1.0 : 0.55 + 0.45 * smoothstep( 0.0, 0.6, F.b );

    vec3 lit = col * dif * ao + ( col * 0.6 + 0.4 ) * rim * 0.7 + spc * 0.55;
    return mix( col, lit, amt * smoothstep( 0.02, 0.25, F.r + 0.5 * F.g ) );
}

vec4 vol3DPM( vec4 pm, vec2 uv, float amt )
{
    vec3 c = pm.a > 1e-4 ? pm.rgb / pm.a : vec3( 0.0 );
    return vec4( vol3D( c, uv, amt ) * pm.a, pm.a );
}
