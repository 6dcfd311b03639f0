// A headless FFGL 2 host: loads a plug-in module (dlopen; LoadLibraryW on Windows), resolves
// plugMain and speaks to it only through the function codes of the interface, in the order a
// real host uses them. The frame helpers own the host side of a frame: the input texture and the
// output framebuffer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ffgl_host/module_loader.h"
#include "host/ffgl_abi.h"

namespace kx {

// The plug-in information record (code 0), decoded.
struct PluginRecord {
    uint32_t apiMajor = 0;
    uint32_t apiMinor = 0;
    std::string id;         // the 4 bytes as sent
    std::string name;       // up to the first NUL of the 16 bytes
    char rawName[16] = {};  // the 16 bytes as sent
    uint32_t type = 0;      // 0 effect, 1 source, 2 mixer
};

// The extended information record (code 13), decoded. A null text reads as empty.
struct PluginExtendedInfo {
    uint32_t versionMajor = 0;
    uint32_t versionMinor = 0;
    std::string description;
    std::string about;
    bool descriptionIsNull = false;
    bool aboutIsNull = false;
};

struct PluginCaps {
    bool setTime = false;
    uint32_t minInputs = 0;
    uint32_t maxInputs = 0;
    bool topLeftOrientation = false;
};

// One row of the parameter table as the host reads it.
struct ParameterInfo {
    uint32_t index = 0;
    std::string name;         // code 5
    std::string displayName;  // code 51 (asked of an instance); empty without one
    uint32_t type = 0;        // code 15
    float defaultValue = 0;   // code 6
    bool hasRange = false;    // code 41 answered
    float min = 0, max = 0;
    std::vector<std::string> labels;   // codes 31, 35
    std::vector<float> elementValues;  // code 36, one per label
    uint32_t visibility = 0;           // code 45
    std::string group;                 // code 50
};

const char* functionCodeName(uint32_t code);
const char* pluginTypeName(uint32_t type);

// Host-side GL objects of one frame: an input texture (GL_RGBA8, premultiplied, origin bottom
// left) and an output texture with its framebuffer. Created and released explicitly with a GL
// context current; the destructor makes no GL call.
class HostFrame {
public:
    HostFrame() = default;
    HostFrame(const HostFrame&) = delete;
    HostFrame& operator=(const HostFrame&) = delete;

    bool create(uint32_t inputWidth, uint32_t inputHeight, uint32_t outputWidth,
                uint32_t outputHeight);
    // Re-makes the output texture and framebuffer at a new size (the input stays).
    bool resizeOutput(uint32_t width, uint32_t height);
    // Clears the output to transparent black, as a host hands a plug-in its target each frame;
    // puts back the draw framebuffer binding and clear colour it changed.
    void clearOutput() const;
    void release();

    // Rows bottom first, 4 bytes a pixel, premultiplied; exactly inputWidth x inputHeight.
    bool uploadInput(const std::vector<uint8_t>& rgba);
    bool uploadInput(const uint8_t* rgba, size_t bytes);
    // The output as RGBA8, rows bottom first.
    std::vector<uint8_t> readOutput() const;
    // The same into `rgba`, which holds exactly outputWidth x outputHeight x 4 bytes.
    bool readOutput(uint8_t* rgba, size_t bytes) const;

    uint32_t inputTexture() const { return inputTexture_; }
    uint32_t outputTexture() const { return outputTexture_; }
    uint32_t outputFramebuffer() const { return outputFramebuffer_; }
    uint32_t inputWidth() const { return inputWidth_; }
    uint32_t inputHeight() const { return inputHeight_; }
    uint32_t outputWidth() const { return outputWidth_; }
    uint32_t outputHeight() const { return outputHeight_; }
    ffgl::FFGLViewportStruct outputViewport() const { return {0, 0, outputWidth_, outputHeight_}; }

private:
    void releaseOutput();

    uint32_t inputTexture_ = 0;
    uint32_t outputTexture_ = 0;
    uint32_t outputFramebuffer_ = 0;
    uint32_t inputWidth_ = 0, inputHeight_ = 0;
    uint32_t outputWidth_ = 0, outputHeight_ = 0;
};

class FfglHost {
public:
    // Called just before and just after every plugMain call made through this host.
    enum class CallPhase { Before, After };
    using CallHook = std::function<void(CallPhase, uint32_t code)>;

    FfglHost() = default;
    ~FfglHost();  // unloads the module; sends nothing to it
    FfglHost(const FfglHost&) = delete;
    FfglHost& operator=(const FfglHost&) = delete;

    // Loads the module and finds plugMain. On failure returns false and error() says why (missing
    // file, not a loadable library, no plugMain symbol).
    bool load(const std::string& path);
    // Drives a plugMain linked into this program instead of one from a module loaded by path;
    // `name` stands for the path in messages. setLogCallback() reaches `setLog` when given.
    void attach(FFGLPlugMain plugMain, const std::string& name,
                FFGLSetLogCallback setLog = nullptr);
    void unload();
    bool loaded() const { return plugMain_ != nullptr; }
    const std::string& path() const { return path_; }
    const std::string& error() const { return error_; }
    void setCallHook(CallHook hook) { hook_ = std::move(hook); }

    // The raw entry point, for tests of calls a host should never make.
    ffgl::FFMixed call(uint32_t code, ffgl::FFMixed input, void* instance = nullptr);
    ffgl::FFMixed callUInt(uint32_t code, uint32_t value, void* instance = nullptr);
    ffgl::FFMixed callPointer(uint32_t code, const void* pointer, void* instance = nullptr);
    // SetLogCallback, when the module exports it (or was attached with it).
    bool setLogCallback(FFGLLogCallback callback);

    // Library-level calls.
    std::optional<PluginRecord> getInfo();                        // 0
    bool initialise();                                            // 34
    bool deinitialise();                                          // 2
    std::optional<PluginExtendedInfo> getExtendedInfo();          // 13
    uint32_t getPluginCaps(uint32_t capability);                  // 10
    PluginCaps getCaps();                                         // 10 for 5, 10, 11, 16
    uint32_t getNumParameters();                                  // 4
    std::optional<std::string> getParameterName(uint32_t index);  // 5
    std::optional<float> getParameterDefault(uint32_t index);     // 6
    std::optional<uint32_t> getParameterType(uint32_t index);     // 15
    uint32_t getNumParameterElements(uint32_t index);             // 31
    std::optional<std::string> getParameterElementName(uint32_t index, uint32_t element);  // 35
    std::optional<float> getParameterElementValue(uint32_t index, uint32_t element);       // 36
    std::optional<ffgl::GetRangeStruct> getRange(uint32_t index);                          // 41
    uint32_t getParameterUsage(uint32_t index);                                            // 32
    uint32_t getParameterVisibility(uint32_t index);                                       // 45
    std::optional<std::string> getParameterGroup(uint32_t index);                          // 50
    std::optional<std::string> getPluginShortName();                                       // 33
    bool getThumbnail(ffgl::GetThumbnailStruct& thumbnail);                                // 42
    // Every parameter row; display names are asked of `instance` when one is given.
    std::vector<ParameterInfo> describeParameters(void* instance = nullptr);

    // Instances. The GL context must be current for these and for every frame call.
    void* instantiateGL(const ffgl::FFGLViewportStruct& viewport);  // 18; null on failure
    bool deinstantiateGL(void* instance);                           // 19

    // Instance calls.
    bool setParameter(void* instance, uint32_t index, float value);                      // 8
    std::optional<float> getParameter(void* instance, uint32_t index);                   // 9
    std::optional<std::string> getParameterDisplay(void* instance, uint32_t index);      // 7
    std::optional<std::string> getParameterDisplayName(void* instance, uint32_t index);  // 51
    bool setTime(void* instance, double time);                                           // 20
    bool setBeatInfo(void* instance, float bpm, float barPhase);                         // 38
    bool setHostInfo(void* instance, const char* name, const char* version);             // 39
    bool setSampleRate(void* instance, uint32_t rate);                                   // 40
    bool resize(void* instance, const ffgl::FFGLViewportStruct& viewport);               // 23
    bool connect(void* instance);                                                        // 21
    bool disconnect(void* instance);                                                     // 22
    std::optional<uint32_t> getInputStatus(void* instance, uint32_t input);              // 16
    bool enablePluginCap(void* instance, uint32_t capability);                           // 49
    bool setParameterElementValue(void* instance, uint32_t index, uint32_t element,
                                  float value);                  // 37
    std::optional<uint32_t> getParameterEvents(void* instance);  // 46: event count
    // 17 with the framebuffer the caller has bound as HostFBO.
    bool processOpenGL(void* instance, const ffgl::FFGLTextureStruct* input, uint32_t hostFbo);
    // One frame as a host renders it: binds the frame's output framebuffer, sets the viewport
    // to the output area, calls PROCESS_OPENGL with the input texture, then puts back the
    // framebuffer bindings and viewport that were there before.
    bool processFrame(void* instance, const HostFrame& frame);

private:
    std::optional<std::string> getString(uint32_t code, uint32_t index, void* instance);

    ModuleLoader module_;
    FFGLPlugMain plugMain_ = nullptr;
    FFGLSetLogCallback attachedSetLog_ = nullptr;
    std::string path_;
    std::string error_;
    CallHook hook_;
};

// A pointer-valued result that means failure: null or the failure pointer.
inline bool isFailPointer(const ffgl::FFMixed& result) {
    return result.PointerValue == nullptr || result.PointerValue == ffgl::failPointer();
}

}  // namespace kx
