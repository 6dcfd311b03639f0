#version 410 core
// Echo capture: the visible picture of the current input, stretched over the whole slot, in
// the input's premultiplied colour.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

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
    fragColor = texture( inputTexture, inputUV( uv ) );
}
