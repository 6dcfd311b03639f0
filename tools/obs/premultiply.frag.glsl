#version 410 core
// OBS's picture (straight alpha, sRGB-encoded values read as stored, top row first) into the
// effect's input: premultiplied, bottom row first.
uniform sampler2D source;
out vec4 fragColor;
void main()
{
    ivec2 size = textureSize( source, 0 );
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( source, ivec2( p.x, size.y - 1 - p.y ), 0 );
    fragColor = vec4( c.rgb * c.a, c.a );
}
