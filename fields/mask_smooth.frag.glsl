#version 410 core
// Temporal smoothing of the mask field, per channel: small differences move by amin of the way
// each frame, differences of 0.35 or more pass at once so a moving subject does not smear.
// During the warm-up (warm 0) the history is not read at all: it may not hold a frame yet.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;
uniform sampler2D prevTex;
uniform float amin;
uniform float warm;

void main()
{
    vec4 c = texture( curTex, uv );
    if( warm < 0.5 )
    {
        fragColor = c;
        return;
    }
    vec4 p = texture( prevTex, uv );
    vec4 k = clamp( amin + smoothstep( 0.06, 0.35, abs( c - p ) ), 0.0, 1.0 );
    fragColor = mix( p, c, k );
}
