#version 410 core
// Vertex stage of every framework pass: the quad's position passed through, its 0..1
// coordinate handed on as uv.
layout( location = 0 ) in vec4 vPosition;
layout( location = 1 ) in vec2 vUV;
out vec2 uv;
void main()
{
    gl_Position = vPosition;
    uv = vUV;
}
