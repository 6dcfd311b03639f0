#version 410 core
// The effect's output (premultiplied, bottom row first) back into OBS's way: straight alpha,
// top row first; black where nothing covers the pixel.
uniform sampler2D source;
out vec4 fragColor;
void main()
{
    ivec2 size = textureSize( source, 0 );
    ivec2 p = ivec2( gl_FragCoord.xy );
    vec4 c = texelFetch( source, ivec2( p.x, size.y - 1 - p.y ), 0 );
    vec3 straight = c.a > 0.0 ? min( c.rgb / c.a, vec3( 1.0 ) ) : vec3( 0.0 );
    fragColor = vec4( straight, c.a );
}
