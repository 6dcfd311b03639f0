#version 410 core
// The effect's output (premultiplied, bottom row first) back into OBS's way: straight alpha,
// top row first; black where nothing covers the pixel.
uniform sampler2D source;
out vec4 fragColor;
void main()
{
    // Sampled at texel centres through the pass's nearest-filtering sampler rather than fetched:
    // the sampler's sRGB setting applies to sampling only.
    vec2 size = vec2( textureSize( source, 0 ) );
    vec4 c = texture( source, vec2( gl_FragCoord.x, size.y - gl_FragCoord.y ) / size );
    vec3 straight = c.a > 0.0 ? min( c.rgb / c.a, vec3( 1.0 ) ) : vec3( 0.0 );
    fragColor = vec4( straight, c.a );
}
