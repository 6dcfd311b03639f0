#version 410 core
// Vertex stage of an effect's main program: the quad's 0..1 coordinate scaled to the part of
// the input texture that holds the picture.
layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;
uniform vec2 maxUV;
out vec2 i_uv;
void main()
{
    gl_Position = vPosition;
    i_uv = vUV * maxUV;
}
