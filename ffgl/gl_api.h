// The GL header of the build's profile, the one every GL file includes: GLEW's on the desktop
// (OpenGL 4.1 core, its entry points loaded on the host's context), OpenGL ES 3.0's for the
// browser (WebGL2 through Emscripten). The few desktop names that the shared code spells but
// WebGL2 lacks are given their desktop values here, so that the passes read the same on both;
// what they stand for is answered by the profile (gl_profile.h), never called on WebGL2.
#pragma once

#if defined(__EMSCRIPTEN__)

#define GL_GLEXT_PROTOTYPES 1
#include <GLES3/gl3.h>
// The extensions' header after the core one, whose types it uses.
#include <GLES2/gl2ext.h>
#include <webgl/webgl2.h>  // glGetBufferSubData, which WebGL2 has and GLES 3.0 does not

// Buffer targets of desktop GL and GLES 3.1 that a binding guard names in its table.
#ifndef GL_DRAW_INDIRECT_BUFFER
#define GL_DRAW_INDIRECT_BUFFER 0x8F3F
#define GL_DRAW_INDIRECT_BUFFER_BINDING 0x8F43
#endif
// Switches and state of desktop GL only: the guards ask the profile whether they exist.
#define GL_FRAMEBUFFER_SRGB 0x8DB9
#define GL_COLOR_LOGIC_OP 0x0BF2
#define GL_PRIMITIVE_RESTART 0x8F9D
#define GL_CLIP_DISTANCE0 0x3000
#define GL_MULTISAMPLE 0x809D
#define GL_SAMPLE_ALPHA_TO_ONE 0x809F
#define GL_SAMPLE_MASK 0x8E51
#define GL_SAMPLE_SHADING 0x8C36
#define GL_PACK_SWAP_BYTES 0x0D00
#define GL_PACK_LSB_FIRST 0x0D01
#define GL_UNPACK_SWAP_BYTES 0x0CF0
#define GL_UNPACK_LSB_FIRST 0x0CF1
#define GL_POLYGON_MODE 0x0B40
#define GL_FILL 0x1B02
// Timer queries come with EXT_disjoint_timer_query_webgl2, under the extension's names.
#define GL_TIME_ELAPSED GL_TIME_ELAPSED_EXT
#define GL_TIMESTAMP GL_TIMESTAMP_EXT
#define glQueryCounter glQueryCounterEXT
#define glGetQueryObjectui64v glGetQueryObjectui64vEXT

#else

#include <GL/glew.h>

#endif
