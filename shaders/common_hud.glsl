
// ---------------------------------------------------------------- overlays
// Laying a premultiplied overlay onto a straight colour and its coverage.

// The colour is re-normalised by the new coverage, so soft overlay edges stay correct over
// transparent parts of the picture; with no coverage at all the colour is left as it was.
void hudOver( inout vec3 col, inout float alpha, vec4 hud )
{
    float na = hud.a + alpha * ( 1.0 - hud.a );
    if( na > 1e-4 ) col = ( hud.rgb + col * alpha * ( 1.0 - hud.a ) ) / na;
    alpha = na;
}
