#version 410 core
// Echo capture: the visible picture of the current input, stretched over the whole slot, in
// the input's premultiplied colour.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D inputTexture;
uniform vec2 maxUV;

void main()
{
    fragColor = texture( inputTexture, uv * maxUV );
}
