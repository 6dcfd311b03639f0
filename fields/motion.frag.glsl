#version 410 core
// Motion pass. Raw motion is this frame's luma against the luma the previous frame kept in b;
// the history is the larger of the raw motion and last frame's history, half its own value and
// half its four neighbours', faded by decay: old motion diffuses outwards and always fades.
// Out: r history, g raw motion, b luma, a 1.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;  // this frame's input, picture at 0..maxUV
uniform sampler2D prevTex;       // last frame's motion field
uniform vec2 maxUV;
uniform vec2 fieldTexel;
uniform float sens;   // 0..1: larger counts smaller luma changes
uniform float decay;  // history kept per frame, already adjusted for the frame time
uniform float warm;   // 0 while prevTex holds no real frame yet

// The input texture coordinate of picture uv p, held between the picture's outermost texel
// centres: a linear read there never takes anything of the texels beyond the picture (the padding
// of a texture larger than the picture). Inside the picture it is p x maxUV, as before.
vec2 inputUV( vec2 p )
{
    vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    return clamp( p * maxUV, h, max( maxUV - h, h ) );
}

float lumaAt( vec2 p )
{
    vec3 c = texture( inputTexture, inputUV( p ) ).rgb;
    return dot( c, vec3( 0.299, 0.587, 0.114 ) );
}

void main()
{
    vec2 o = fieldTexel * 0.25;
    float lc = 0.25 * ( lumaAt( uv + vec2( -o.x, -o.y ) ) + lumaAt( uv + vec2( o.x, -o.y ) ) +
                        lumaAt( uv + vec2( -o.x, o.y ) ) + lumaAt( uv + vec2( o.x, o.y ) ) );
    vec4 p = texture( prevTex, uv );

    // Held within 0..1 so that the step's lower edge stays below its upper one.
    float thr = mix( 0.14, 0.012, clamp( sens, 0.0, 1.0 ) );
    float raw = smoothstep( thr, thr * 2.5 + 0.02, abs( lc - p.b ) ) * warm;

    vec2 ex = vec2( fieldTexel.x, 0.0 );
    vec2 ey = vec2( 0.0, fieldTexel.y );
    float nb = 0.25 * ( texture( prevTex, uv + ex ).r + texture( prevTex, uv - ex ).r +
                        texture( prevTex, uv + ey ).r + texture( prevTex, uv - ey ).r );
    float hist = max( raw, ( 0.5 * p.r + 0.5 * nb ) * decay );

    fragColor = vec4( hist, raw, lc, 1.0 );
}
