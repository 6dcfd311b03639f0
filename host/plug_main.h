// The host dispatch behind the exported plugMain: every function code of the FFGL 2 interface,
// the table of live instances, and the prototype instance that answers library-level queries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffgl_abi.h"
#include "plugin.h"

namespace kx {

// Set (to anything but "0") in the environment of a host that renders offline: INSTANTIATE_GL
// then builds every program before it returns, so that every frame is the effect's. Unset, the
// programs are built across the first frames (a live host's frame never waits for the whole
// build) and those frames pass the input through. FFGL gives a host no other way to ask.
constexpr const char* kWaitForProgramsVariable = "KELVO_NEXARA_WAIT_FOR_PROGRAMS";

ffgl::FFMixed plugMainDispatch(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID);
// The host's log callback: the effect's lines go to it from now on (null: to standard error).
void setLogCallback(FFGLLogCallback callback);

// For a program that links the effect in and starts it as a live host does, yet wants its own
// frames to begin only once the effect draws (the browser module, whose page must stay
// responsive meanwhile): where the build that INSTANTIATE_GL began stands for an instance, and
// one more part of it (the steps that fit in `budget`, at least one), run with the instance's
// context current and drawing nothing. Failed for an unknown instance.
CFFGLPlugin::ProgramBuild programBuild(void* instanceID);
CFFGLPlugin::ProgramBuild continueProgramBuild(void* instanceID, std::chrono::nanoseconds budget);

// For tests: the number of live instances.
size_t liveInstanceCount();

}  // namespace kx
