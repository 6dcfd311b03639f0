#version 410 core
// OBS's picture as its filters hold it (premultiplied in linear light, stored sRGB-encoded, top
// row first) into the effect's input, as every host hands it: the straight sRGB-encoded colour
// premultiplied, bottom row first.
uniform sampler2D source;
out vec4 fragColor;

vec3 decodeSrgb( vec3 c )
{
    return mix( c / 12.92, pow( ( c + 0.055 ) / 1.055, vec3( 2.4 ) ), step( 0.04045, c ) );
}

vec3 encodeSrgb( vec3 c )
{
    return mix( c * 12.92, 1.055 * pow( c, vec3( 1.0 / 2.4 ) ) - 0.055, step( 0.0031308, c ) );
}

void main()
{
    // Sampled at texel centres through the pass's nearest-filtering sampler rather than fetched:
    // the sampler's sRGB setting applies to sampling only, and the stored values are decoded
    // here.
    vec2 size = vec2( textureSize( source, 0 ) );
    vec4 c = texture( source, vec2( gl_FragCoord.x, size.y - gl_FragCoord.y ) / size );
    vec3 straight = c.a > 0.0 ? encodeSrgb( clamp( decodeSrgb( c.rgb ) / c.a, 0.0, 1.0 ) )
                              : vec3( 0.0 );
    fragColor = vec4( straight * c.a, c.a );
}
