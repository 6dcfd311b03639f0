#version 410 core
// Motion reveal: a pixel lights up where at least three of its nine neighbours changed between
// the last two stabilised frames (fully from five), and fades from there as a soft trail.
// r trail, g raw motion of this frame, b 0, a 1. Works on the whole stabilised texture.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D curTex;   // the stabilised frame just written
uniform sampler2D prevTex;  // the one before
uniform sampler2D histTex;  // the reveal field of the last frame
uniform vec2 texel;
uniform float thr;          // change that counts a tap
uniform float decay;        // trail fade this frame
uniform float warm;         // 0 while either history is new

float lum( vec3 c ) { return dot( c, vec3( 0.299, 0.587, 0.114 ) ); }

void main()
{
    float n = 0.0;
    for( int j = -1; j <= 1; j++ )
    {
        for( int i = -1; i <= 1; i++ )
        {
            vec2 p = uv + vec2( float( i ), float( j ) ) * texel;
            vec4 c = texture( curTex, p );
            vec4 q = texture( prevTex, p );
            float change = max( abs( lum( c.rgb ) - lum( q.rgb ) ), abs( c.a - q.a ) * 0.8 );
            n += change >= thr ? 1.0 : 0.0;
        }
    }
    float raw = smoothstep( 2.5, 5.0, n ) * warm;

    float hb = 0.5 * texture( histTex, uv ).r
             + 0.125 * ( texture( histTex, uv + vec2( 2.0 * texel.x, 0.0 ) ).r
                       + texture( histTex, uv - vec2( 2.0 * texel.x, 0.0 ) ).r
                       + texture( histTex, uv + vec2( 0.0, 2.0 * texel.y ) ).r
                       + texture( histTex, uv - vec2( 0.0, 2.0 * texel.y ) ).r );
    // The field keeps 8 bits: a stored value v stops falling once v x (1 - decay) is below half
    // a step, and a faint trail would stay wherever anything ever moved. Each frame takes the
    // trail down by at least one step, so a still picture fades it to exactly 0.
    float h = max( raw, min( hb * decay, hb - 1.0 / 255.0 ) );
    fragColor = vec4( h, raw, 0.0, 1.0 );
}
