// MainVariants: the main program built again with defines that leave out code which this
// frame's parameter values (or the effect's own frame state) switch off. A renderer that runs both
// sides of a branch under a mask (llvmpipe) pays for a switched-off feature in every pixel; the
// variant without it gives the same picture. Every variant is built at GL initialisation, so a
// parameter change never compiles; a variant that fails to build is left out, and the frame draws
// with the full program.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/shader.h"

namespace kx {

// Where the inertia displacement comes from in a variant.
enum class InertiaSource : uint8_t {
    None,    // no generic inertia, or "Inertia" at 0: the displacement is left out
    Field,   // the once-per-frame inertia field (FX_INERTIA_FIELD_ONLY)
    Spiral,  // the nine-tap low-pass per pixel (FX_INERTIA_SPIRAL_ONLY)
};

// One frame's choices: which of the switches leave their code out, and the inertia source.
struct VariantChoice {
    uint32_t skipped = 0;  // bit i: switch i's define is set
    InertiaSource inertia = InertiaSource::None;
    bool operator<(const VariantChoice& o) const {
        return skipped != o.skipped ? skipped < o.skipped : inertia < o.inertia;
    }
};

class MainVariants {
public:
    // Up to this many switches (each doubles the variants).
    static constexpr size_t kMaxSwitches = 4;

    // Builds one program for every subset of `switches` (defines such as "FX_SKIP_STUDIO_3D")
    // with every inertia source (only None without generic inertia). Returns the number of
    // variants that failed to build.
    int build(const std::string& vertexText, const std::string& fragmentText,
              const std::vector<std::string>& switches, bool genericInertia);
    // The same one variant at a time: the choices build() makes programs for, in its order;
    // one choice's compile and link submitted; then its outcome (a variant that failed is left
    // out).
    static std::vector<VariantChoice> choices(size_t switchCount, bool genericInertia);
    void submit(const VariantChoice& choice, const std::string& vertexText,
                const std::string& fragmentText, const std::vector<std::string>& switches);
    kx::ProgramRegistry::Build finish(const VariantChoice& choice, bool wait);
    void release();

    // The program of this choice; null when it was not built (or is still building).
    ffglex::Shader* find(const VariantChoice& choice);
    template <class Visit>
    void forEach(Visit&& visit) {
        for (auto& entry : programs_) visit(entry.first, *entry.second);
    }

    // `text` with "#define NAME 1" lines after its #version line (at the start without one).
    static std::string withDefines(const std::string& text,
                                   const std::vector<std::string>& defines);
    static std::vector<std::string> definesOf(const VariantChoice& choice,
                                              const std::vector<std::string>& switches);

private:
    std::map<VariantChoice, std::unique_ptr<ffglex::Shader>> programs_;
};

}  // namespace kx
