// The FFGL 2.x binary interface as a host sees it: function and capability codes, result values
// and the records that cross plugMain. Every layout here is fixed by what hosts send and read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ffgl {

union FFMixed {
    uint32_t UIntValue;
    void* PointerValue;
};
static_assert(sizeof(void*) != 8 || sizeof(FFMixed) == 8, "FFMixed is pointer-sized");

using FFResult = uint32_t;
constexpr FFResult kSuccess = 0;
constexpr FFResult kFail = 0xFFFFFFFFu;
// Calls that answer with a pointer answer this one on failure (unless the call answers null).
inline void* failPointer() {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(0xFFFFFFFFu));
}

enum FunctionCode : uint32_t {
    kGetInfo = 0,
    kInitialiseRetired = 1,
    kDeinitialise = 2,
    kProcessFrameRetired = 3,
    kGetNumParameters = 4,
    kGetParameterName = 5,
    kGetParameterDefault = 6,
    kGetParameterDisplay = 7,
    kSetParameter = 8,
    kGetParameter = 9,
    kGetPluginCaps = 10,
    kInstantiateRetired = 11,
    kDeinstantiateRetired = 12,
    kGetExtendedInfo = 13,
    kProcessFrameCopyRetired = 14,
    kGetParameterType = 15,
    kGetInputStatus = 16,
    kProcessOpenGL = 17,
    kInstantiateGL = 18,
    kDeinstantiateGL = 19,
    kSetTime = 20,
    kConnect = 21,
    kDisconnect = 22,
    kResize = 23,
    kGetNumParameterElements = 31,
    kGetParameterUsage = 32,
    kGetPluginShortName = 33,
    kInitialiseV2 = 34,
    kGetParameterElementName = 35,
    kGetParameterElementValue = 36,
    kSetParameterElementValue = 37,
    kSetBeatInfo = 38,
    kSetHostInfo = 39,
    kSetSampleRate = 40,
    kGetRange = 41,
    kGetThumbnail = 42,
    kGetParameterVisibility = 45,
    kGetParameterEvents = 46,
    kEnablePluginCap = 49,
    kGetParamGroup = 50,
    kGetParamDisplayName = 51,
};

enum CapabilityCode : uint32_t {
    kCapSetTime = 5,
    kCapMinInputFrames = 10,
    kCapMaxInputFrames = 11,
    kCapTopLeftTextureOrientation = 16,
};

enum ParameterType : uint32_t {
    kTypeBoolean = 0,
    kTypeEvent = 1,
    kTypeStandard = 10,
    kTypeOption = 11,
};

enum PluginType : uint32_t { kEffect = 0, kSource = 1, kMixer = 2 };

struct PluginInfoStruct {
    uint32_t APIMajorVersion;
    uint32_t APIMinorVersion;
    char PluginUniqueID[4];  // not NUL-terminated
    char PluginName[16];     // not NUL-terminated; shorter names padded with NULs
    uint32_t PluginType;
};
static_assert(sizeof(PluginInfoStruct) == 32);

struct PluginExtendedInfoStruct {
    uint32_t PluginMajorVersion;
    uint32_t PluginMinorVersion;
    const char* Description;
    const char* About;
    uint32_t FreeFrameExtendedDataSize;
    void* FreeFrameExtendedDataBlock;
};

struct SetParameterStruct {
    uint32_t ParameterNumber;
    FFMixed NewParameterValue;  // float bits in UIntValue
};

struct FFGLViewportStruct {
    uint32_t x, y, width, height;
};

struct FFGLTextureStruct {
    uint32_t Width, Height;                  // the picture
    uint32_t HardwareWidth, HardwareHeight;  // the allocated texture
    uint32_t Handle;                         // GL_TEXTURE_2D name
};

struct ProcessOpenGLStruct {
    uint32_t numInputTextures;
    FFGLTextureStruct** inputTextures;
    uint32_t HostFBO;
};

struct GetStringStruct {
    uint32_t parameterNumber;
    struct {
        char* address;
        uint32_t maxToWrite;
    } stringBuffer;
};

struct ParameterElementStruct {  // GET_PARAMETER_ELEMENT_NAME / _VALUE
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
};

struct SetParameterElementValueStruct {
    uint32_t ParameterNumber;
    uint32_t ElementNumber;
    FFMixed NewParameterValue;
};

struct SetBeatinfoStruct {
    float bpm;
    float barPhase;
};

struct SetHostinfoStruct {
    const char* name;
    const char* version;
};

struct GetRangeStruct {
    uint32_t parameterNumber;
    float min;
    float max;
};

struct GetThumbnailStruct {
    uint32_t width;
    uint32_t height;
    void* rgba;
};

struct ParamEventStruct;
struct GetParamEventsStruct {
    uint32_t numEvents;
    ParamEventStruct* events;
};

// Float values travel as their 32-bit pattern.
inline uint32_t floatBits(float f) {
    uint32_t u;
    static_assert(sizeof u == sizeof f);
    std::memcpy(&u, &f, sizeof u);
    return u;
}
inline float bitsFloat(uint32_t u) {
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

}  // namespace ffgl

extern "C" {
#if defined(_WIN32)
#define FFGL_CALL __stdcall
#else
#define FFGL_CALL
#endif
typedef void(FFGL_CALL* FFGLLogCallback)(char* text);
typedef void(FFGL_CALL* FFGLSetLogCallback)(FFGLLogCallback callback);
typedef ffgl::FFMixed(FFGL_CALL* FFGLPlugMain)(uint32_t functionCode, ffgl::FFMixed inputValue,
                                               void* instanceID);
}
