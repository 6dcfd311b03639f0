// Building and finding the main program's variants.
#include "main_variants.h"

#include <algorithm>

namespace kx {

std::string MainVariants::withDefines(const std::string& text,
                                      const std::vector<std::string>& defines) {
    std::string block;
    for (const auto& define : defines) block += "#define " + define + " 1\n";
    std::string out = text;
    const size_t afterVersion = out.rfind("#version", 0) == 0 ? out.find('\n') : std::string::npos;
    out.insert(afterVersion == std::string::npos ? 0 : afterVersion + 1, block);
    return out;
}

std::vector<std::string> MainVariants::definesOf(const VariantChoice& choice,
                                                 const std::vector<std::string>& switches) {
    std::vector<std::string> defines;
    for (size_t i = 0; i < switches.size(); ++i)
        if (choice.skipped & (1u << i)) defines.push_back(switches[i]);
    if (choice.inertia == InertiaSource::None) defines.push_back("FX_SKIP_INERTIA");
    if (choice.inertia == InertiaSource::Field) defines.push_back("FX_INERTIA_FIELD_ONLY");
    if (choice.inertia == InertiaSource::Spiral) defines.push_back("FX_INERTIA_SPIRAL_ONLY");
    return defines;
}

std::vector<VariantChoice> MainVariants::choices(size_t switchCount, bool genericInertia) {
    const size_t count = std::min(switchCount, kMaxSwitches);
    std::vector<InertiaSource> sources{InertiaSource::None};
    if (genericInertia)
        sources = {InertiaSource::None, InertiaSource::Field, InertiaSource::Spiral};
    std::vector<VariantChoice> all;
    for (uint32_t skipped = 0; skipped < (1u << count); ++skipped)
        for (InertiaSource source : sources) all.push_back({skipped, source});
    return all;
}

void MainVariants::submit(const VariantChoice& choice, const std::string& vertexText,
                          const std::string& fragmentText,
                          const std::vector<std::string>& switches) {
    const size_t count = std::min(switches.size(), kMaxSwitches);
    const std::vector<std::string> used(switches.begin(), switches.begin() + count);
    auto program = std::make_unique<ffglex::Shader>();
    program->Submit(vertexText, withDefines(fragmentText, definesOf(choice, used)));
    if (auto old = programs_.find(choice); old != programs_.end()) old->second->FreeGLResources();
    programs_[choice] = std::move(program);
}

kx::ProgramRegistry::Build MainVariants::finish(const VariantChoice& choice, bool wait) {
    using Build = kx::ProgramRegistry::Build;
    const auto it = programs_.find(choice);
    if (it == programs_.end()) return Build::Failed;
    const Build build = it->second->Finish(wait);
    if (build == Build::Failed) programs_.erase(it);
    return build;
}

int MainVariants::build(const std::string& vertexText, const std::string& fragmentText,
                        const std::vector<std::string>& switches, bool genericInertia) {
    release();
    int failed = 0;
    for (const VariantChoice& choice : choices(switches.size(), genericInertia)) {
        submit(choice, vertexText, fragmentText, switches);
        if (finish(choice, true) == kx::ProgramRegistry::Build::Failed) ++failed;
    }
    return failed;
}

void MainVariants::release() {
    for (auto& entry : programs_) entry.second->FreeGLResources();
    programs_.clear();
}

ffglex::Shader* MainVariants::find(const VariantChoice& choice) {
    const auto it = programs_.find(choice);
    return it == programs_.end() || !it->second->IsReady() ? nullptr : it->second.get();
}

}  // namespace kx
