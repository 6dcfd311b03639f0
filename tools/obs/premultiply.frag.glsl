#version 410 core
// OBS's picture (straight alpha, sRGB-encoded values read as stored, top row first) into the
// effect's input: premultiplied, bottom row first.
uniform sampler2D source;
out vec4 fragColor;
void main()
{
    // Sampled at texel centres through the pass's nearest-filtering sampler rather than fetched:
    // the sampler's sRGB setting applies to sampling only.
    vec2 size = vec2( textureSize( source, 0 ) );
    vec4 c = texture( source, vec2( gl_FragCoord.x, size.y - gl_FragCoord.y ) / size );
    fragColor = vec4( c.rgb * c.a, c.a );
}
