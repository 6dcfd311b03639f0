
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
            // The rest map holds 1 for a block of field texels when every texel the taps below
            // can read from it is at rest: their mean stays under the jitter threshold and the
            // displacement would be 0, which Dm already is. It counts only when it was drawn
            // for a target at least as tall for its width as this one (restAspYX is 0 when it
            // was not drawn). The skip is the outer loop's trip count (0 or 1), not a branch:
            // the inner loop is the spiral as it stands, its arithmetic unchanged.
            ivec2 cells = textureSize( physField, 0 );
            ivec2 cell = clamp( ivec2( clamp( uv0, 0.0, 1.0 ) * vec2( cells ) ), ivec2( 0 ),
                                cells - 1 );
            bool atRest = resolution.y / max( resolution.x, 1.0 ) <= restAspYX &&
                          texelFetch( restMap, cell / 8, 0 ).r == 1.0;
            int spirals = atRest ? 0 : 1;
            for( int spiral = 0; spiral < spirals; spiral++ )
            {
                // Nine taps on a golden-angle spiral of radius 0.04 (picture heights). The
                // width counts as at least one pixel, as in ASPECT(): a zero-width target
                // stays finite.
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
