#version 410 core
// Debris capture: the atlas holds one 32 x 32 tile per piece (12 columns x 8 rows, piece i in
// column i mod 12, row i div 12 from the bottom). A piece born this frame gets the patch of the
// effect picture it was torn from: +-size picture heights around its birth point, square in
// picture pixels. Every other tile is copied from the previous atlas unchanged.
in vec2 uv;
out vec4 fragColor;

uniform sampler2D fxTex;      // this frame's effect picture
uniform sampler2D prevAtlas;  // the atlas of the current side
uniform sampler2D s0Tex;      // newly written state: position
uniform sampler2D s2Tex;      // newly written state: size, phase, spawned
uniform float aspect;

const vec2 kTiles = vec2( 12.0, 8.0 );

void main()
{
    vec2 t = floor( uv * kTiles );
    int i = int( t.y * kTiles.x + t.x );
    vec4 s2 = texelFetch( s2Tex, ivec2( i, 0 ), 0 );
    if ( s2.z < 0.5 )
    {
        fragColor = texelFetch( prevAtlas, ivec2( gl_FragCoord.xy ), 0 );
        return;
    }
    vec2 loc = fract( uv * kTiles ) * 2.0 - 1.0;
    vec2 c = texelFetch( s0Tex, ivec2( i, 0 ), 0 ).xy;
    fragColor = texture( fxTex, c + loc * s2.x * vec2( 1.0 / aspect, 1.0 ) );
}
