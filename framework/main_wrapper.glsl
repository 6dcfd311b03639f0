
// ---------------------------------------------------------------- framework main
// Rides the effect on the moving body (lag and overshoot of the inertial spring), runs the
// effect body, then the optional studio lighting and motion reveal. The frame draws with a
// variant of this program whose defines leave out what its parameter values switch off:
// FX_SKIP_INERTIA ("Inertia" at 0), FX_INERTIA_FIELD_ONLY or FX_INERTIA_SPIRAL_ONLY (the
// inertia source it uses), FX_SKIP_STUDIO_3D ("Studio_3D" at or below 0.001).
void main()
{
    vec2 uv0 = i_uv / maxUV;
    fxUV = i_uv;
    fxUV0 = i_uv;
#if FX_GENERIC_INERTIA && !defined( FX_SKIP_INERTIA )
    if( Inertia > 0.0 )
    {
        vec2 Dm = vec2( 0.0 );
#if defined( FX_INERTIA_FIELD_ONLY )
        if( true )
#elif defined( FX_INERTIA_SPIRAL_ONLY )
        if( false )
#else
        if( fxInertiaPre > 0.5 )
#endif
        {
            Dm = texture( inertiaField, clamp( uv0, 0.0, 1.0 ) ).rg;
        }
        else
        {
            // Nine taps on a golden-angle spiral of radius 0.04 (picture heights). The width
            // counts as at least one pixel, as in ASPECT(): a zero-width target stays finite.
            float wsum = 0.0;
            for( int k = 0; k < 9; k++ )
            {
                float a = 2.39996 * float( k );
                float r = k == 0 ? 0.0 : 0.04 * sqrt( float( k ) / 8.0 );
                vec2 o = vec2( cos( a ) * r * resolution.y / max( resolution.x, 1.0 ),
                               sin( a ) * r );
                float w = k == 0 ? 2.0 : 1.0;
                Dm += inertiaD( uv0 + o ) * w;
                wsum += w;
            }
            Dm /= wsum;
        }
        float dl = length( Dm );
        if( dl > 0.02 ) Dm *= 0.02 / dl;
        Dm *= smoothstep( 0.0015, 0.005, dl ); // no jitter at rest
        fxUV = i_uv - Dm * Inertia * maxUV;
    }
#endif
    fxMainKelvo();
#if FX_MAKE_3D && !defined( FX_SKIP_STUDIO_3D )
    if( Studio_3D > 0.001 )
        fragColor = make3DPM( fragColor, uv0, 0.9 * Studio_3D, 0.6 * Studio_3D, 0.7 * Studio_3D );
#endif
#if FX_MOTION_REVEAL
    if( Motion_Mode > 0.5 && Motion > 0.001 )
    {
        float mv = smoothstep( 0.02, 0.5, texture( revealField, i_uv ).r );
        fragColor = mix( srcPM( uv0 ), fragColor, mix( 1.0, mv, Motion ) );
    }
#endif
}
