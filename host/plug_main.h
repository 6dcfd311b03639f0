// The host dispatch behind the exported plugMain: every function code of the FFGL 2 interface,
// the table of live instances, and the prototype instance that answers library-level queries.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ffgl_abi.h"

namespace kx {

ffgl::FFMixed plugMainDispatch(uint32_t functionCode, ffgl::FFMixed inputValue, void* instanceID);
// The host's log callback: the effect's lines go to it from now on (null: to standard error).
void setLogCallback(FFGLLogCallback callback);

// For tests: the number of live instances.
size_t liveInstanceCount();

}  // namespace kx
