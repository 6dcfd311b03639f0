#version 410 core
// Input stabilisation: the alpha is smoothed over frames (small changes move by amin of the way,
// large ones pass at once); the colour is this frame's straight colour, or the previous one where
// the alpha has nearly vanished, times the smoothed alpha. Works on the whole input texture, whose
// layout the copy keeps; its reads of the input stay between the picture's outermost texel
// centres, so the copy's texels beyond the picture repeat its edge, never the host's padding.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform sampler2D prevTex;
uniform vec2 maxUV;  // the picture's corner in the input texture
uniform float amin;
uniform float warm;

void main()
{
    vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    vec4 c = texture( inputTexture, clamp( uv, h, max( maxUV - h, h ) ) );
    vec4 p = texture( prevTex, uv );

    float k = clamp( amin + smoothstep( 0.1, 0.45, abs( c.a - p.a ) ), 0.0, 1.0 );
    float alpha = warm > 0.5 ? mix( p.a, c.a, k ) : c.a;

    vec3 straight = vec3( 0.0 );
    if( c.a > 0.02 )
        straight = c.rgb / c.a;
    else if( p.a > 1e-3 )
        straight = p.rgb / p.a;

    fragColor = vec4( straight * alpha, alpha );
}
