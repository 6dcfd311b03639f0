#version 410 core
// The host's input as it is: the frames before the effect's programs are built.
in vec2 i_uv;
out vec4 fragColor;
uniform sampler2D inputTexture;
void main()
{
    fragColor = texture( inputTexture, i_uv );
}
