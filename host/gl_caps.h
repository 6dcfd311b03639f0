// What the current GL context offers beyond the core the passes are written for, asked once per
// context: the answers the build of the programs depends on.
#pragma once

namespace kx {

// GL_KHR_parallel_shader_compile or GL_ARB_parallel_shader_compile: a compile or link may go on
// after its call returns, and GL_COMPLETION_STATUS says, without waiting, whether it has ended.
// Without it, asking for a program's link status waits for the link.
bool hasParallelShaderCompile();

}  // namespace kx
