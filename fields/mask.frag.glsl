#version 410 core
// Mask pass: the subject coverage of one field texel (r) and the picture's luma (a), each the
// mean of four linear taps inside the texel. The blur channels are filled by the next passes.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;      // the picture's corner in the input texture
uniform vec2 fieldTexel;
uniform float maskMode;  // 0 alpha, 1 luma key, 2 whole frame
uniform float lumaKey;

const vec3 kLuma = vec3( 0.299, 0.587, 0.114 );

// Straight colour of a premultiplied sample; black where the alpha is too small to divide by.
vec3 straightColour( vec4 c )
{
    return c.a > 1e-4 ? c.rgb / c.a : vec3( 0.0 );
}

float coverage( vec4 c, vec3 straight, int mode )
{
    if( mode == 1 )
    {
        float key = smoothstep( lumaKey - 0.04, lumaKey + 0.04, dot( straight, kLuma ) );
        return c.a >= 1e-4 ? key : 0.0;
    }
    if( mode >= 2 )
        return 1.0;
    return c.a;
}

// The input texture coordinate of picture uv p, held between the picture's outermost texel
// centres: a linear read there never takes anything of the texels beyond the picture (the padding
// of a texture larger than the picture). Inside the picture it is p x maxUV, as before.
vec2 inputUV( vec2 p )
{
    vec2 h = 0.5 / vec2( textureSize( inputTexture, 0 ) );
    return clamp( p * maxUV, h, max( maxUV - h, h ) );
}

void main()
{
    int mode = int( maskMode + 0.5 );
    vec2 o = fieldTexel * 0.25;
    vec2 taps[4] = vec2[4]( vec2( -o.x, -o.y ), vec2( o.x, -o.y ), vec2( -o.x, o.y ), vec2( o.x, o.y ) );

    float m = 0.0;
    float l = 0.0;
    for( int i = 0; i < 4; ++i )
    {
        vec4 c = texture( inputTexture, inputUV( uv + taps[ i ] ) );
        vec3 straight = straightColour( c );
        m += coverage( c, straight, mode );
        l += dot( straight, kLuma ) * c.a;
    }
    fragColor = vec4( m * 0.25, 0.0, 0.0, l * 0.25 );
}
