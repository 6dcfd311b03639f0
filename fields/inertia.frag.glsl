#version 410 core
// Inertia pre-filter: the spring displacement low-passed over 9 taps on a sunflower spiral of
// radius 0.04 picture heights (circular on screen through aspYX), the centre tap counting twice.
// Out: rg low-passed displacement (uv), b 0, a 1.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D physTex;  // physics field: ba spring displacement
uniform float aspYX;        // viewport height / width

const float kGoldenAngle = 2.39996;
const float kRadius = 0.04;

void main()
{
    vec2 sum = 2.0 * texture( physTex, clamp( uv, 0.0, 1.0 ) ).ba;
    for ( int k = 1; k <= 8; ++k )
    {
        float a = kGoldenAngle * float( k );
        float r = kRadius * sqrt( float( k ) / 8.0 );
        vec2 o = vec2( cos( a ) * r * aspYX, sin( a ) * r );
        sum += texture( physTex, clamp( uv + o, 0.0, 1.0 ) ).ba;
    }
    fragColor = vec4( sum / 10.0, 0.0, 1.0 );
}
