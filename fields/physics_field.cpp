// The physics pass (two stages into the spring and physics pairs) and the inertia pre-filter.
#include "physics_field.h"

#include "framework/pass_draw.h"
#include "glsl/fields/inertia.frag.glsl.h"
#include "glsl/fields/physics.frag.glsl.h"
#include "host/scoped_bindings.h"

namespace kx {

bool PhysicsField::compilePhysics() {
    return physicsProgram_.Compile(passVertexText(), glsl::fields_physics_frag_glsl);
}

bool PhysicsField::compileInertia() {
    return inertiaProgram_.Compile(passVertexText(), glsl::fields_inertia_frag_glsl);
}

void PhysicsField::releasePrograms() {
    physicsProgram_.FreeGLResources();
    inertiaProgram_.FreeGLResources();
}

bool PhysicsField::allocate(Size field, bool withInertia) {
    // create() starts both pairs at index 0, so they share it from here on.
    const bool made =
        physics_.create(field.width, field.height, GL_RGBA16F) &&
        spring_.create(field.width, field.height, GL_RGBA16F) &&
        (!withInertia || inertia_.Create(field.width, field.height, GL_RGBA16F));
    if (!made) {
        releaseTargets();
        return false;
    }
    if (!withInertia) inertia_.Release();
    physics_.clear();
    spring_.clear();
    inertia_.Clear();
    physics_.restartWarmUp();
    return true;
}

void PhysicsField::releaseTargets() {
    physics_.release();
    spring_.release();
    inertia_.Release();
}

void PhysicsField::run(const FieldFrame& frame, GLuint maskField, float dt, float inertia) {
    if (!physics_.ready() || !spring_.ready() || !physicsProgram_.IsReady() ||
        frame.quad == nullptr)
        return;
    {
        ffglex::ScopedShaderBinding program(physicsProgram_.GetGLID());
        ffglex::ScopedTextureBinding mask(0, maskField);
        ffglex::ScopedTextureBinding physics(1, physics_.current().GetTextureID());
        ffglex::ScopedTextureBinding spring(2, spring_.current().GetTextureID());
        physicsProgram_.Set("fieldTex", 0);
        physicsProgram_.Set("physTex", 1);
        physicsProgram_.Set("physVTex", 2);
        physicsProgram_.Set("fieldTexel", frame.texelX, frame.texelY);
        physicsProgram_.Set("dt", dt);
        physicsProgram_.Set("warm", physics_.warm());
        physicsProgram_.Set("inertia", inertia);
        // Both stages read the current targets; neither writes what the other reads.
        physicsProgram_.Set("stage", 0.0f);
        drawInto(spring_.other(), *frame.quad);
        physicsProgram_.Set("stage", 1.0f);
        drawInto(physics_.other(), *frame.quad);
    }
    physics_.flip();
    spring_.flip();
    physics_.stepWarmUp();
}

void PhysicsField::runInertiaPrefilter(const FieldFrame& frame, float aspYX) {
    if (!inertia_.IsReady() || !physics_.ready() || !inertiaProgram_.IsReady() ||
        frame.quad == nullptr)
        return;
    ffglex::ScopedShaderBinding program(inertiaProgram_.GetGLID());
    ffglex::ScopedTextureBinding physics(0, physics_.current().GetTextureID());
    inertiaProgram_.Set("physTex", 0);
    inertiaProgram_.Set("aspYX", aspYX);
    drawInto(inertia_, *frame.quad);
}

}  // namespace kx
