// The headless host: module loading, the typed plugMain calls and the host side of a frame.
// Every result is read as the interface defines it: 0 success, all bits set failure, and for
// pointer results null or the failure pointer. Nothing the plug-in returns is trusted beyond that.
#include "ffgl_host/ffgl_host.h"

#include "host/gl_api.h"

#include <cstring>

namespace kx {

using ffgl::FFMixed;

namespace {

FFMixed mixedUInt(uint32_t value) {
    FFMixed m;
    m.PointerValue = nullptr;  // clears the upper half on 64-bit
    m.UIntValue = value;
    return m;
}

FFMixed mixedPointer(const void* pointer) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(pointer);
    return m;
}

bool succeeded(const FFMixed& result) {
    return result.UIntValue == ffgl::kSuccess;
}
bool failedValue(const FFMixed& result) {
    return result.UIntValue == ffgl::kFail;
}

std::optional<float> floatResult(const FFMixed& result) {
    // The failure value is a NaN pattern, so no parameter value can collide with it.
    if (failedValue(result)) return std::nullopt;
    return ffgl::bitsFloat(result.UIntValue);
}

std::optional<std::string> textResult(const FFMixed& result) {
    if (isFailPointer(result)) return std::nullopt;
    return std::string(static_cast<const char*>(result.PointerValue));
}

// Restores the framebuffer bindings and viewport it found.
class SavedTarget {
public:
    SavedTarget() {
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_);
        glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_);
        glGetIntegerv(GL_VIEWPORT, viewport_);
    }
    ~SavedTarget() {
        glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_));
        glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_));
        glViewport(viewport_[0], viewport_[1], viewport_[2], viewport_[3]);
    }
    SavedTarget(const SavedTarget&) = delete;
    SavedTarget& operator=(const SavedTarget&) = delete;

private:
    GLint draw_ = 0, read_ = 0;
    GLint viewport_[4] = {};
};

// Restores the texture bound on the active unit.
class SavedTexture {
public:
    SavedTexture() { glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture_); }
    ~SavedTexture() { glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture_)); }
    SavedTexture(const SavedTexture&) = delete;
    SavedTexture& operator=(const SavedTexture&) = delete;

private:
    GLint texture_ = 0;
};

// Restores a buffer binding (pixel pack or unpack) and clears it meanwhile, so that client
// memory transfers go to and from client memory.
class ClearedBuffer {
public:
    ClearedBuffer(GLenum target, GLenum binding) : target_(target) {
        glGetIntegerv(binding, &buffer_);
        glBindBuffer(target_, 0);
    }
    ~ClearedBuffer() { glBindBuffer(target_, static_cast<GLuint>(buffer_)); }
    ClearedBuffer(const ClearedBuffer&) = delete;
    ClearedBuffer& operator=(const ClearedBuffer&) = delete;

private:
    GLenum target_;
    GLint buffer_ = 0;
};

GLuint makeTexture(uint32_t width, uint32_t height) {
    SavedTexture saved;
    ClearedBuffer unpack(GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING);
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(width),
                 static_cast<GLsizei>(height), 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    return texture;
}

}  // namespace

const char* functionCodeName(uint32_t code) {
    switch (code) {
        case ffgl::kGetInfo:
            return "GET_INFO";
        case ffgl::kDeinitialise:
            return "DEINITIALISE";
        case ffgl::kGetNumParameters:
            return "GET_NUM_PARAMETERS";
        case ffgl::kGetParameterName:
            return "GET_PARAMETER_NAME";
        case ffgl::kGetParameterDefault:
            return "GET_PARAMETER_DEFAULT";
        case ffgl::kGetParameterDisplay:
            return "GET_PARAMETER_DISPLAY";
        case ffgl::kSetParameter:
            return "SET_PARAMETER";
        case ffgl::kGetParameter:
            return "GET_PARAMETER";
        case ffgl::kGetPluginCaps:
            return "GET_PLUGIN_CAPS";
        case ffgl::kGetExtendedInfo:
            return "GET_EXTENDED_INFO";
        case ffgl::kGetParameterType:
            return "GET_PARAMETER_TYPE";
        case ffgl::kGetInputStatus:
            return "GET_INPUT_STATUS";
        case ffgl::kProcessOpenGL:
            return "PROCESS_OPENGL";
        case ffgl::kInstantiateGL:
            return "INSTANTIATE_GL";
        case ffgl::kDeinstantiateGL:
            return "DEINSTANTIATE_GL";
        case ffgl::kSetTime:
            return "SET_TIME";
        case ffgl::kConnect:
            return "CONNECT";
        case ffgl::kDisconnect:
            return "DISCONNECT";
        case ffgl::kResize:
            return "RESIZE";
        case ffgl::kGetNumParameterElements:
            return "GET_NUM_PARAMETER_ELEMENTS";
        case ffgl::kGetParameterUsage:
            return "GET_PARAMETER_USAGE";
        case ffgl::kGetPluginShortName:
            return "GET_PLUGIN_SHORT_NAME";
        case ffgl::kInitialiseV2:
            return "INITIALISE_V2";
        case ffgl::kGetParameterElementName:
            return "GET_PARAMETER_ELEMENT_NAME";
        case ffgl::kGetParameterElementValue:
            return "GET_PARAMETER_ELEMENT_VALUE";
        case ffgl::kSetParameterElementValue:
            return "SET_PARAMETER_ELEMENT_VALUE";
        case ffgl::kSetBeatInfo:
            return "SET_BEATINFO";
        case ffgl::kSetHostInfo:
            return "SET_HOSTINFO";
        case ffgl::kSetSampleRate:
            return "SET_SAMPLERATE";
        case ffgl::kGetRange:
            return "GET_RANGE";
        case ffgl::kGetThumbnail:
            return "GET_THUMBNAIL";
        case ffgl::kGetParameterVisibility:
            return "GET_PARAMETER_VISIBILITY";
        case ffgl::kGetParameterEvents:
            return "GET_PARAMETER_EVENTS";
        case ffgl::kEnablePluginCap:
            return "ENABLE_PLUGIN_CAP";
        case ffgl::kGetParamGroup:
            return "GET_PARAM_GROUP";
        case ffgl::kGetParamDisplayName:
            return "GET_PARAM_DISPLAY_NAME";
        case 1:
        case 3:
        case 11:
        case 12:
        case 14:
            return "(retired)";
        default:
            return "(unknown)";
    }
}

const char* pluginTypeName(uint32_t type) {
    switch (type) {
        case ffgl::kEffect:
            return "effect";
        case ffgl::kSource:
            return "source";
        case ffgl::kMixer:
            return "mixer";
        default:
            return "unknown";
    }
}

// ---------------------------------------------------------------------------------------------
// HostFrame

bool HostFrame::create(uint32_t inputWidth, uint32_t inputHeight, uint32_t outputWidth,
                       uint32_t outputHeight) {
    release();
    if (inputWidth == 0 || inputHeight == 0) return false;
    inputTexture_ = makeTexture(inputWidth, inputHeight);
    inputWidth_ = inputWidth;
    inputHeight_ = inputHeight;
    if (!resizeOutput(outputWidth, outputHeight)) {
        release();
        return false;
    }
    return true;
}

bool HostFrame::resizeOutput(uint32_t width, uint32_t height) {
    releaseOutput();
    if (width == 0 || height == 0) return false;
    outputTexture_ = makeTexture(width, height);
    outputWidth_ = width;
    outputHeight_ = height;

    SavedTarget saved;
    glGenFramebuffers(1, &outputFramebuffer_);
    glBindFramebuffer(GL_FRAMEBUFFER, outputFramebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, outputTexture_, 0);
    const bool complete = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    if (complete)
        clearOutput();  // a host hands the plug-in a cleared target
    else
        releaseOutput();
    return complete;
}

void HostFrame::clearOutput() const {
    if (!outputFramebuffer_) return;
    GLint drawFbo = 0;
    GLfloat clearColour[4];
    glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &drawFbo);
    glGetFloatv(GL_COLOR_CLEAR_VALUE, clearColour);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, outputFramebuffer_);
    glClearColor(0, 0, 0, 0);
    glClear(GL_COLOR_BUFFER_BIT);  // the whole attachment: no scissor is on
    glClearColor(clearColour[0], clearColour[1], clearColour[2], clearColour[3]);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(drawFbo));
}

void HostFrame::releaseOutput() {
    if (outputFramebuffer_) glDeleteFramebuffers(1, &outputFramebuffer_);
    if (outputTexture_) glDeleteTextures(1, &outputTexture_);
    outputFramebuffer_ = outputTexture_ = 0;
    outputWidth_ = outputHeight_ = 0;
}

void HostFrame::release() {
    releaseOutput();
    if (inputTexture_) glDeleteTextures(1, &inputTexture_);
    inputTexture_ = 0;
    inputWidth_ = inputHeight_ = 0;
}

bool HostFrame::uploadInput(const std::vector<uint8_t>& rgba) {
    return uploadInput(rgba.data(), rgba.size());
}

bool HostFrame::uploadInput(const uint8_t* rgba, size_t bytes) {
    if (!inputTexture_ || !rgba || bytes != size_t(inputWidth_) * inputHeight_ * 4) return false;
    SavedTexture saved;
    ClearedBuffer unpack(GL_PIXEL_UNPACK_BUFFER, GL_PIXEL_UNPACK_BUFFER_BINDING);
    glBindTexture(GL_TEXTURE_2D, inputTexture_);
    // Rows of RGBA8 are always a multiple of 4 bytes: the default unpack alignment fits.
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, static_cast<GLsizei>(inputWidth_),
                    static_cast<GLsizei>(inputHeight_), GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return true;
}

std::vector<uint8_t> HostFrame::readOutput() const {
    std::vector<uint8_t> pixels;
    if (!outputFramebuffer_) return pixels;
    pixels.resize(size_t(outputWidth_) * outputHeight_ * 4);
    readOutput(pixels.data(), pixels.size());
    return pixels;
}

bool HostFrame::readOutput(uint8_t* rgba, size_t bytes) const {
    if (!outputFramebuffer_ || !rgba || bytes != size_t(outputWidth_) * outputHeight_ * 4)
        return false;
    SavedTarget saved;
    ClearedBuffer pack(GL_PIXEL_PACK_BUFFER, GL_PIXEL_PACK_BUFFER_BINDING);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, outputFramebuffer_);
    glReadPixels(0, 0, static_cast<GLsizei>(outputWidth_), static_cast<GLsizei>(outputHeight_),
                 GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    return true;
}

// ---------------------------------------------------------------------------------------------
// FfglHost: loading

FfglHost::~FfglHost() {
    unload();
}

bool FfglHost::load(const std::string& path) {
    unload();
    path_ = path;
    error_.clear();
    switch (module_.open(path)) {
        case ModuleLoader::Status::Loaded:
            break;
        case ModuleLoader::Status::Missing:
            error_ = "cannot load '" + path + "': " + module_.detail();
            return false;
        case ModuleLoader::Status::NotAFile:
            error_ = "cannot load '" + path + "': not a regular file";
            return false;
        case ModuleLoader::Status::NotALibrary:
            error_ = "cannot load '" + path + "' as a library: " + module_.detail();
            return false;
    }
    plugMain_ = reinterpret_cast<FFGLPlugMain>(module_.symbol("plugMain"));
    if (!plugMain_) {
        error_ = "'" + path + "' is not an FFGL plug-in: it exports no plugMain symbol";
        module_.close();
        return false;
    }
    return true;
}

void FfglHost::attach(FFGLPlugMain plugMain, const std::string& name, FFGLSetLogCallback setLog) {
    unload();
    path_ = name;
    error_.clear();
    plugMain_ = plugMain;
    attachedSetLog_ = setLog;
}

void FfglHost::unload() {
    plugMain_ = nullptr;
    attachedSetLog_ = nullptr;
    module_.close();
}

FFMixed FfglHost::call(uint32_t code, FFMixed input, void* instance) {
    if (!plugMain_) return mixedUInt(ffgl::kFail);
    if (hook_) hook_(CallPhase::Before, code);
    const FFMixed result = plugMain_(code, input, instance);
    if (hook_) hook_(CallPhase::After, code);
    return result;
}

FFMixed FfglHost::callUInt(uint32_t code, uint32_t value, void* instance) {
    return call(code, mixedUInt(value), instance);
}

FFMixed FfglHost::callPointer(uint32_t code, const void* pointer, void* instance) {
    return call(code, mixedPointer(pointer), instance);
}

bool FfglHost::setLogCallback(FFGLLogCallback callback) {
    FFGLSetLogCallback setLog = attachedSetLog_;
    if (!setLog && module_.isOpen())
        setLog = reinterpret_cast<FFGLSetLogCallback>(module_.symbol("SetLogCallback"));
    if (!setLog) return false;
    setLog(callback);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Library-level calls

std::optional<PluginRecord> FfglHost::getInfo() {
    const FFMixed result = callUInt(ffgl::kGetInfo, 0);
    if (isFailPointer(result)) return std::nullopt;
    ffgl::PluginInfoStruct info;
    std::memcpy(&info, result.PointerValue, sizeof info);
    PluginRecord record;
    record.apiMajor = info.APIMajorVersion;
    record.apiMinor = info.APIMinorVersion;
    record.id.assign(info.PluginUniqueID, sizeof info.PluginUniqueID);
    std::memcpy(record.rawName, info.PluginName, sizeof record.rawName);
    record.name.assign(info.PluginName, strnlen(info.PluginName, sizeof info.PluginName));
    record.type = info.PluginType;
    return record;
}

bool FfglHost::initialise() {
    return succeeded(callUInt(ffgl::kInitialiseV2, 0));
}
bool FfglHost::deinitialise() {
    return succeeded(callUInt(ffgl::kDeinitialise, 0));
}

std::optional<PluginExtendedInfo> FfglHost::getExtendedInfo() {
    const FFMixed result = callUInt(ffgl::kGetExtendedInfo, 0);
    if (isFailPointer(result)) return std::nullopt;
    ffgl::PluginExtendedInfoStruct ext;
    std::memcpy(&ext, result.PointerValue, sizeof ext);
    PluginExtendedInfo info;
    info.versionMajor = ext.PluginMajorVersion;
    info.versionMinor = ext.PluginMinorVersion;
    info.descriptionIsNull = ext.Description == nullptr;
    info.aboutIsNull = ext.About == nullptr;
    if (ext.Description) info.description = ext.Description;
    if (ext.About) info.about = ext.About;
    return info;
}

uint32_t FfglHost::getPluginCaps(uint32_t capability) {
    return callUInt(ffgl::kGetPluginCaps, capability).UIntValue;
}

PluginCaps FfglHost::getCaps() {
    PluginCaps caps;
    caps.setTime = getPluginCaps(ffgl::kCapSetTime) == 1;
    caps.minInputs = getPluginCaps(ffgl::kCapMinInputFrames);
    caps.maxInputs = getPluginCaps(ffgl::kCapMaxInputFrames);
    caps.topLeftOrientation = getPluginCaps(ffgl::kCapTopLeftTextureOrientation) == 1;
    return caps;
}

uint32_t FfglHost::getNumParameters() {
    const FFMixed result = callUInt(ffgl::kGetNumParameters, 0);
    return failedValue(result) ? 0 : result.UIntValue;
}

std::optional<std::string> FfglHost::getParameterName(uint32_t index) {
    return textResult(callUInt(ffgl::kGetParameterName, index));
}

std::optional<float> FfglHost::getParameterDefault(uint32_t index) {
    return floatResult(callUInt(ffgl::kGetParameterDefault, index));
}

std::optional<uint32_t> FfglHost::getParameterType(uint32_t index) {
    const FFMixed result = callUInt(ffgl::kGetParameterType, index);
    if (failedValue(result)) return std::nullopt;
    return result.UIntValue;
}

uint32_t FfglHost::getNumParameterElements(uint32_t index) {
    const FFMixed result = callUInt(ffgl::kGetNumParameterElements, index);
    return failedValue(result) ? 0 : result.UIntValue;
}

std::optional<std::string> FfglHost::getParameterElementName(uint32_t index, uint32_t element) {
    const ffgl::ParameterElementStruct request{index, element};
    return textResult(callPointer(ffgl::kGetParameterElementName, &request));
}

std::optional<float> FfglHost::getParameterElementValue(uint32_t index, uint32_t element) {
    const ffgl::ParameterElementStruct request{index, element};
    return floatResult(callPointer(ffgl::kGetParameterElementValue, &request));
}

std::optional<ffgl::GetRangeStruct> FfglHost::getRange(uint32_t index) {
    ffgl::GetRangeStruct range{index, 0.0f, 0.0f};
    if (!succeeded(callPointer(ffgl::kGetRange, &range))) return std::nullopt;
    return range;
}

uint32_t FfglHost::getParameterUsage(uint32_t index) {
    return callUInt(ffgl::kGetParameterUsage, index).UIntValue;
}

uint32_t FfglHost::getParameterVisibility(uint32_t index) {
    return callUInt(ffgl::kGetParameterVisibility, index).UIntValue;
}

std::optional<std::string> FfglHost::getString(uint32_t code, uint32_t index, void* instance) {
    // The plug-in writes at most maxToWrite bytes and no terminator; the spare byte is ours.
    char buffer[257] = {};
    ffgl::GetStringStruct request{};
    request.parameterNumber = index;
    request.stringBuffer.address = buffer;
    request.stringBuffer.maxToWrite = sizeof buffer - 1;
    if (!succeeded(callPointer(code, &request, instance))) return std::nullopt;
    return std::string(buffer, strnlen(buffer, sizeof buffer - 1));
}

std::optional<std::string> FfglHost::getParameterGroup(uint32_t index) {
    return getString(ffgl::kGetParamGroup, index, nullptr);
}

std::optional<std::string> FfglHost::getPluginShortName() {
    return textResult(callUInt(ffgl::kGetPluginShortName, 0));
}

bool FfglHost::getThumbnail(ffgl::GetThumbnailStruct& thumbnail) {
    return succeeded(callPointer(ffgl::kGetThumbnail, &thumbnail));
}

std::vector<ParameterInfo> FfglHost::describeParameters(void* instance) {
    std::vector<ParameterInfo> rows;
    const uint32_t count = getNumParameters();
    for (uint32_t i = 0; i < count; ++i) {
        ParameterInfo row;
        row.index = i;
        row.name = getParameterName(i).value_or(std::string());
        row.type = getParameterType(i).value_or(ffgl::kFail);
        row.defaultValue = getParameterDefault(i).value_or(0.0f);
        if (auto range = getRange(i)) {
            row.hasRange = true;
            row.min = range->min;
            row.max = range->max;
        }
        if (row.type == ffgl::kTypeOption) {
            const uint32_t elements = getNumParameterElements(i);
            for (uint32_t e = 0; e < elements; ++e) {
                row.labels.push_back(getParameterElementName(i, e).value_or(std::string()));
                row.elementValues.push_back(getParameterElementValue(i, e).value_or(0.0f));
            }
        }
        row.visibility = getParameterVisibility(i);
        row.group = getParameterGroup(i).value_or(std::string());
        if (instance)
            row.displayName = getParameterDisplayName(instance, i).value_or(std::string());
        rows.push_back(std::move(row));
    }
    return rows;
}

// ---------------------------------------------------------------------------------------------
// Instances

void* FfglHost::instantiateGL(const ffgl::FFGLViewportStruct& viewport) {
    const FFMixed result = callPointer(ffgl::kInstantiateGL, &viewport);
    return isFailPointer(result) ? nullptr : result.PointerValue;
}

bool FfglHost::deinstantiateGL(void* instance) {
    return succeeded(callUInt(ffgl::kDeinstantiateGL, 0, instance));
}

bool FfglHost::setParameter(void* instance, uint32_t index, float value) {
    ffgl::SetParameterStruct request{};
    request.ParameterNumber = index;
    request.NewParameterValue = mixedUInt(ffgl::floatBits(value));
    return succeeded(callPointer(ffgl::kSetParameter, &request, instance));
}

std::optional<float> FfglHost::getParameter(void* instance, uint32_t index) {
    return floatResult(callUInt(ffgl::kGetParameter, index, instance));
}

std::optional<std::string> FfglHost::getParameterDisplay(void* instance, uint32_t index) {
    const FFMixed result = callUInt(ffgl::kGetParameterDisplay, index, instance);
    if (isFailPointer(result)) return std::nullopt;
    const char* text = static_cast<const char*>(result.PointerValue);
    return std::string(text, strnlen(text, 16));  // a 16-byte field, not always terminated
}

std::optional<std::string> FfglHost::getParameterDisplayName(void* instance, uint32_t index) {
    return getString(ffgl::kGetParamDisplayName, index, instance);
}

bool FfglHost::setTime(void* instance, double time) {
    return succeeded(callPointer(ffgl::kSetTime, &time, instance));
}

bool FfglHost::setBeatInfo(void* instance, float bpm, float barPhase) {
    const ffgl::SetBeatinfoStruct beat{bpm, barPhase};
    return succeeded(callPointer(ffgl::kSetBeatInfo, &beat, instance));
}

bool FfglHost::setHostInfo(void* instance, const char* name, const char* version) {
    const ffgl::SetHostinfoStruct host{name, version};
    return succeeded(callPointer(ffgl::kSetHostInfo, &host, instance));
}

bool FfglHost::setSampleRate(void* instance, uint32_t rate) {
    return succeeded(callUInt(ffgl::kSetSampleRate, rate, instance));
}

bool FfglHost::resize(void* instance, const ffgl::FFGLViewportStruct& viewport) {
    return succeeded(callPointer(ffgl::kResize, &viewport, instance));
}

bool FfglHost::connect(void* instance) {
    return succeeded(callUInt(ffgl::kConnect, 0, instance));
}

bool FfglHost::disconnect(void* instance) {
    return succeeded(callUInt(ffgl::kDisconnect, 0, instance));
}

std::optional<uint32_t> FfglHost::getInputStatus(void* instance, uint32_t input) {
    const FFMixed result = callUInt(ffgl::kGetInputStatus, input, instance);
    if (failedValue(result)) return std::nullopt;
    return result.UIntValue;
}

bool FfglHost::enablePluginCap(void* instance, uint32_t capability) {
    return succeeded(callUInt(ffgl::kEnablePluginCap, capability, instance));
}

bool FfglHost::setParameterElementValue(void* instance, uint32_t index, uint32_t element,
                                        float value) {
    ffgl::SetParameterElementValueStruct request{};
    request.ParameterNumber = index;
    request.ElementNumber = element;
    request.NewParameterValue = mixedUInt(ffgl::floatBits(value));
    return succeeded(callPointer(ffgl::kSetParameterElementValue, &request, instance));
}

std::optional<uint32_t> FfglHost::getParameterEvents(void* instance) {
    ffgl::GetParamEventsStruct events{0, nullptr};
    if (!succeeded(callPointer(ffgl::kGetParameterEvents, &events, instance))) return std::nullopt;
    return events.numEvents;
}

bool FfglHost::processOpenGL(void* instance, const ffgl::FFGLTextureStruct* input,
                             uint32_t hostFbo) {
    ffgl::FFGLTextureStruct texture{};
    if (input) texture = *input;
    ffgl::FFGLTextureStruct* inputs[1] = {&texture};
    ffgl::ProcessOpenGLStruct frame{};
    frame.numInputTextures = input ? 1 : 0;
    frame.inputTextures = input ? inputs : nullptr;
    frame.HostFBO = hostFbo;
    return succeeded(callPointer(ffgl::kProcessOpenGL, &frame, instance));
}

bool FfglHost::processFrame(void* instance, const HostFrame& frame) {
    if (!frame.outputFramebuffer() || !frame.inputTexture()) return false;
    SavedTarget saved;
    glBindFramebuffer(GL_FRAMEBUFFER, frame.outputFramebuffer());
    glViewport(0, 0, static_cast<GLsizei>(frame.outputWidth()),
               static_cast<GLsizei>(frame.outputHeight()));
    const ffgl::FFGLTextureStruct input{frame.inputWidth(), frame.inputHeight(), frame.inputWidth(),
                                        frame.inputHeight(), frame.inputTexture()};
    return processOpenGL(instance, &input, frame.outputFramebuffer());
}

}  // namespace kx
