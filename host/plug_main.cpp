// plugMain dispatch. Every pointer and index a host passes is checked before use: an instance id
// is looked up in the table of ids this library handed out (never dereferenced on trust), and
// every bad call fails with the interface's failure value instead of crashing.
#include "plug_main.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "host/gl_log.h"
#include "host/gl_profile.h"
#include "plugin.h"
#include "plugin_info.h"

namespace kx {

namespace {

using ffgl::FFMixed;

struct State {
    std::mutex mutex;
    std::unique_ptr<CFFGLPlugin> prototype;  // answers queries that name no instance
    std::map<uintptr_t, std::unique_ptr<CFFGLPlugin>> instances;
    uintptr_t nextId = 1;
};

State& state() {
    // Freed when the library is unloaded; no GL call happens then (instances never touch GL in
    // their destructors).
    static State s;
    return s;
}

FFMixed fromUInt(uint32_t value) {
    FFMixed m;
    m.PointerValue = nullptr;
    m.UIntValue = value;
    return m;
}
FFMixed fromPointer(const void* pointer) {
    FFMixed m;
    m.PointerValue = const_cast<void*>(pointer);
    return m;
}
FFMixed fromFloat(float value) {
    return fromUInt(ffgl::floatBits(value));
}
FFMixed fail() {
    return fromUInt(ffgl::kFail);
}
FFMixed success() {
    return fromUInt(ffgl::kSuccess);
}
FFMixed result(bool ok) {
    return ok ? success() : fail();
}

std::unique_ptr<CFFGLPlugin> construct() {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
    if (!info || !info->GetFactory()) return nullptr;
    CFFGLPlugin* instance = nullptr;
    if (info->GetFactory()(&instance) != ffgl::kSuccess) {
        delete instance;
        return nullptr;
    }
    return std::unique_ptr<CFFGLPlugin>(instance);
}

CFFGLPlugin* prototype() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (!s.prototype) s.prototype = construct();
    return s.prototype.get();
}

CFFGLPlugin* findInstance(void* id) {
    if (!id) return nullptr;
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    auto it = s.instances.find(reinterpret_cast<uintptr_t>(id));
    return it == s.instances.end() ? nullptr : it->second.get();
}

CFFGLPlugin::StartMode startModeAsked() {
    const char* value = std::getenv(kWaitForProgramsVariable);
    const bool wait = value && value[0] != '\0' && std::strcmp(value, "0") != 0;
    return wait ? CFFGLPlugin::StartMode::WaitForPrograms
                : CFFGLPlugin::StartMode::BuildAcrossFrames;
}

FFMixed instantiate(const void* input) {
    if (!input) return fromPointer(ffgl::failPointer());
    ffgl::FFGLViewportStruct viewport;
    std::memcpy(&viewport, input, sizeof viewport);
    // The GL entry points are loaded once, on the host's context, before the first GL call.
    if (!loadGlEntryPoints()) return fromPointer(ffgl::failPointer());
    std::unique_ptr<CFFGLPlugin> instance = construct();
    if (!instance) return fromPointer(ffgl::failPointer());
    instance->ApplyDefaults();
    instance->SetStartMode(startModeAsked());
    if (instance->InitGL(viewport) != ffgl::kSuccess) return fromPointer(ffgl::failPointer());

    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    const uintptr_t id = s.nextId++;
    s.instances.emplace(id, std::move(instance));
    return fromPointer(reinterpret_cast<void*>(id));
}

FFMixed deinstantiate(void* id) {
    std::unique_ptr<CFFGLPlugin> instance;
    {
        State& s = state();
        std::lock_guard<std::mutex> lock(s.mutex);
        auto it = s.instances.find(reinterpret_cast<uintptr_t>(id));
        if (!id || it == s.instances.end()) return fail();
        instance = std::move(it->second);
        s.instances.erase(it);
    }
    instance->DeInitGL();
    return success();
}

// Copies at most maxToWrite bytes of `text`, padding a shorter text with NULs inside that limit
// and writing no terminator past it.
FFMixed writeString(const void* input, const std::string& text) {
    ffgl::GetStringStruct request;
    std::memcpy(&request, input, sizeof request);
    if (!request.stringBuffer.address || request.stringBuffer.maxToWrite == 0) return fail();
    std::strncpy(request.stringBuffer.address, text.c_str(), request.stringBuffer.maxToWrite);
    return success();
}

uint32_t pluginCaps(uint32_t capability, const CFFGLPlugin* plugin) {
    switch (capability) {
        case ffgl::kCapSetTime:
            return 1;
        case ffgl::kCapMinInputFrames:
            return plugin ? plugin->GetMinInputs() : 1;
        case ffgl::kCapMaxInputFrames:
            return plugin ? plugin->GetMaxInputs() : 1;
        case ffgl::kCapTopLeftTextureOrientation:
            return plugin && plugin->GetTopLeftOrientation() ? 1 : 0;
        default:
            return 0;
    }
}

// Calls that describe parameters; they name no instance and read the prototype.
FFMixed parameterQuery(uint32_t code, FFMixed input, CFFGLPlugin* plugin) {
    if (!plugin) return code == ffgl::kGetParameterName ? fromPointer(nullptr) : fail();
    const uint32_t index = input.UIntValue;
    switch (code) {
        case ffgl::kGetNumParameters:
            return fromUInt(static_cast<uint32_t>(plugin->GetNumParams()));
        case ffgl::kGetParameterName: {
            const ffglqs::Param* param = plugin->GetParamAt(index);
            return fromPointer(param ? param->GetName().c_str() : nullptr);
        }
        case ffgl::kGetParameterDefault: {
            const ffglqs::Param* param = plugin->GetParamAt(index);
            return param ? fromFloat(param->GetDefault()) : fail();
        }
        case ffgl::kGetParameterType: {
            const ffglqs::Param* param = plugin->GetParamAt(index);
            return param ? fromUInt(param->GetType()) : fail();
        }
        case ffgl::kGetNumParameterElements: {
            const ffglqs::Param* param = plugin->GetParamAt(index);
            if (!param) return fail();
            auto* option = dynamic_cast<const ffglqs::ParamOption*>(param);
            return fromUInt(option ? static_cast<uint32_t>(option->GetElements().size()) : 0);
        }
        case ffgl::kGetParameterUsage:
        case ffgl::kGetParameterVisibility:
            if (!plugin->GetParamAt(index)) return fail();
            return fromUInt(code == ffgl::kGetParameterVisibility ? 1 : 0);
        default:
            break;
    }
    if (!input.PointerValue)
        return code == ffgl::kGetParameterElementName ? fromPointer(nullptr) : fail();
    switch (code) {
        case ffgl::kGetParameterElementName:
        case ffgl::kGetParameterElementValue: {
            ffgl::ParameterElementStruct request;
            std::memcpy(&request, input.PointerValue, sizeof request);
            auto* option = dynamic_cast<const ffglqs::ParamOption*>(
                plugin->GetParamAt(request.ParameterNumber));
            const bool valid = option && request.ElementNumber < option->GetElements().size();
            if (code == ffgl::kGetParameterElementName)
                return fromPointer(valid ? option->GetElements()[request.ElementNumber].name.c_str()
                                         : nullptr);
            return valid ? fromFloat(ffglqs::ParamOption::ElementValue(request.ElementNumber))
                         : fail();
        }
        case ffgl::kGetRange: {
            auto* request = static_cast<ffgl::GetRangeStruct*>(input.PointerValue);
            const ffglqs::Param* param = plugin->GetParamAt(request->parameterNumber);
            if (!param) return fail();
            request->min = param->GetMin();
            request->max = param->GetMax();
            return success();
        }
        case ffgl::kGetParamGroup: {
            ffgl::GetStringStruct request;
            std::memcpy(&request, input.PointerValue, sizeof request);
            const ffglqs::Param* param = plugin->GetParamAt(request.parameterNumber);
            if (!param) return fail();
            return writeString(input.PointerValue, param->GetGroup());
        }
        default:
            return fail();
    }
}

// Calls that name an instance; `plugin` is a live instance of this library.
FFMixed instanceCall(uint32_t code, FFMixed input, CFFGLPlugin* plugin) {
    switch (code) {
        case ffgl::kGetParameterDisplay: {
            const char* text = plugin->GetParameterDisplay(input.UIntValue);
            return fromPointer(text ? text : ffgl::failPointer());
        }
        case ffgl::kGetParameter: {
            float value = 0.0f;
            return plugin->GetFloatParameter(input.UIntValue, value) ? fromFloat(value) : fail();
        }
        case ffgl::kGetInputStatus:
            return input.UIntValue < plugin->GetMaxInputs() ? fromUInt(1) : fail();
        case ffgl::kConnect:
        case ffgl::kDisconnect:
            return success();
        case ffgl::kSetSampleRate:
            return success();
        case ffgl::kEnablePluginCap:
            return result(input.UIntValue == ffgl::kCapSetTime);
        case ffgl::kDeinstantiateGL:
            return fail();  // handled before the lookup
        default:
            break;
    }
    if (!input.PointerValue) return fail();
    switch (code) {
        case ffgl::kSetParameter: {
            ffgl::SetParameterStruct request;
            std::memcpy(&request, input.PointerValue, sizeof request);
            return fromUInt(plugin->SetFloatParameter(
                request.ParameterNumber, ffgl::bitsFloat(request.NewParameterValue.UIntValue)));
        }
        case ffgl::kProcessOpenGL: {
            ffgl::ProcessOpenGLStruct frame;
            std::memcpy(&frame, input.PointerValue, sizeof frame);
            return fromUInt(plugin->ProcessOpenGL(frame));
        }
        case ffgl::kSetTime: {
            double time = 0.0;
            std::memcpy(&time, input.PointerValue, sizeof time);
            return result(plugin->SetTime(time));
        }
        case ffgl::kSetBeatInfo: {
            ffgl::SetBeatinfoStruct beat;
            std::memcpy(&beat, input.PointerValue, sizeof beat);
            return result(plugin->SetBeatInfo(beat.bpm, beat.barPhase));
        }
        case ffgl::kSetHostInfo: {
            ffgl::SetHostinfoStruct host;
            std::memcpy(&host, input.PointerValue, sizeof host);
            plugin->SetHostInfo(host.name, host.version);
            return success();
        }
        case ffgl::kResize: {
            ffgl::FFGLViewportStruct viewport;
            std::memcpy(&viewport, input.PointerValue, sizeof viewport);
            plugin->Resize(viewport);
            return success();
        }
        case ffgl::kGetParamDisplayName: {
            ffgl::GetStringStruct request;
            std::memcpy(&request, input.PointerValue, sizeof request);
            const ffglqs::Param* param = plugin->GetParamAt(request.parameterNumber);
            if (!param) return fail();
            return writeString(input.PointerValue, param->GetDisplayName());
        }
        case ffgl::kSetParameterElementValue:  // element values are fixed: each is its index
        case ffgl::kGetParameterEvents: {
            if (code == ffgl::kGetParameterEvents) {
                // No parameter of this system changes its own labels or value.
                static_cast<ffgl::GetParamEventsStruct*>(input.PointerValue)->numEvents = 0;
                return success();
            }
            return fail();
        }
        default:
            return fail();
    }
}

bool needsInstance(uint32_t code) {
    switch (code) {
        case ffgl::kGetParameterDisplay:
        case ffgl::kSetParameter:
        case ffgl::kGetParameter:
        case ffgl::kGetInputStatus:
        case ffgl::kProcessOpenGL:
        case ffgl::kDeinstantiateGL:
        case ffgl::kSetTime:
        case ffgl::kConnect:
        case ffgl::kDisconnect:
        case ffgl::kResize:
        case ffgl::kSetParameterElementValue:
        case ffgl::kSetBeatInfo:
        case ffgl::kSetHostInfo:
        case ffgl::kSetSampleRate:
        case ffgl::kGetParameterEvents:
        case ffgl::kEnablePluginCap:
        case ffgl::kGetParamDisplayName:
            return true;
        default:
            return false;
    }
}

}  // namespace

FFMixed plugMainDispatch(uint32_t code, FFMixed input, void* instanceID) {
    const CFFGLPluginInfo* info = CFFGLPluginInfo::Registered();
    switch (code) {
        case ffgl::kGetInfo:
            return fromPointer(info ? info->GetPluginInfo() : ffgl::failPointer());
        case ffgl::kGetExtendedInfo:
            return fromPointer(info ? info->GetPluginExtendedInfo() : ffgl::failPointer());
        case ffgl::kInitialiseV2:
            return result(prototype() != nullptr);
        case ffgl::kDeinitialise: {
            State& s = state();
            std::lock_guard<std::mutex> lock(s.mutex);
            s.prototype.reset();  // live instances stay: they hold GL objects of a host context
            return success();
        }
        case ffgl::kGetPluginCaps:
            return fromUInt(pluginCaps(input.UIntValue, prototype()));
        case ffgl::kGetPluginShortName:
            return fromPointer(nullptr);
        case ffgl::kGetThumbnail:
            return fail();
        case ffgl::kInstantiateGL:
            return instantiate(input.PointerValue);
        case ffgl::kDeinstantiateGL:
            return deinstantiate(instanceID);
        case ffgl::kGetNumParameters:
        case ffgl::kGetParameterName:
        case ffgl::kGetParameterDefault:
        case ffgl::kGetParameterType:
        case ffgl::kGetNumParameterElements:
        case ffgl::kGetParameterElementName:
        case ffgl::kGetParameterElementValue:
        case ffgl::kGetParameterUsage:
        case ffgl::kGetRange:
        case ffgl::kGetParameterVisibility:
        case ffgl::kGetParamGroup:
            return parameterQuery(code, input, prototype());
        default:
            break;
    }
    if (!needsInstance(code)) return fail();  // retired or unknown codes
    CFFGLPlugin* plugin = findInstance(instanceID);
    if (!plugin)
        return code == ffgl::kGetParameterDisplay ? fromPointer(ffgl::failPointer()) : fail();
    return instanceCall(code, input, plugin);
}

void setLogCallback(FFGLLogCallback callback) {
    setEffectLogCallback(callback);
}

CFFGLPlugin::ProgramBuild programBuild(void* instanceID) {
    CFFGLPlugin* plugin = findInstance(instanceID);
    return plugin ? plugin->GetProgramBuild() : CFFGLPlugin::ProgramBuild::Failed;
}

CFFGLPlugin::ProgramBuild continueProgramBuild(void* instanceID, std::chrono::nanoseconds budget) {
    CFFGLPlugin* plugin = findInstance(instanceID);
    return plugin ? plugin->ContinueProgramBuild(budget) : CFFGLPlugin::ProgramBuild::Failed;
}

size_t liveInstanceCount() {
    State& s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.instances.size();
}

}  // namespace kx
