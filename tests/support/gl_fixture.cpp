// The shared GL test context.
#include "gl_fixture.h"

#include <cstdlib>

#include "host/plug_main.h"

#if defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
#include <dlfcn.h>
#include <link.h>

#include <string>
#include <vector>
#endif

namespace kx::test {

namespace {

#if defined(__SANITIZE_ADDRESS__) && !defined(_WIN32)
// The leak checker runs at exit, after ending the display has unloaded the GL driver; an
// allocation made by an unloaded module has no module name left to match the driver's
// suppressions. Every module loaded now stays mapped until the process ends.
void keepModulesMapped() {
    std::vector<std::string> names;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            if (info->dlpi_name && info->dlpi_name[0])
                static_cast<std::vector<std::string>*>(out)->push_back(info->dlpi_name);
            return 0;
        },
        &names);
    // The handles are never closed: holding them is the point.
    for (const std::string& name : names)
        dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#else
void keepModulesMapped() {}
#endif

HeadlessContext* sharedContext = nullptr;

// Ends the shared context after the last test, so that the driver's worker threads are stopped
// and joined before the program exits rather than running while exit-time checks (the leak
// checker of the sanitizer build) look at every thread.
class SharedContextEnd : public ::testing::Environment {
public:
    void TearDown() override {
        if (!sharedContext) return;
        keepModulesMapped();
        sharedContext->shutdown();
        delete sharedContext;
        sharedContext = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const sharedContextEnd =
    ::testing::AddGlobalTestEnvironment(new SharedContextEnd);

// The tests host the plug-in as the offline tools do: every frame they look at is the effect's,
// its programs built in INSTANTIATE_GL. The tests of the build across frames unset it (and set
// it again: ScopedLiveStart).
class OfflineHost : public ::testing::Environment {
public:
    void SetUp() override { setWaitForPrograms(true); }
};

[[maybe_unused]] ::testing::Environment* const offlineHost =
    ::testing::AddGlobalTestEnvironment(new OfflineHost);

}  // namespace

void setWaitForPrograms(bool wait) {
#if defined(_WIN32)
    _putenv_s(kx::kWaitForProgramsVariable, wait ? "1" : "");
#else
    if (wait)
        setenv(kx::kWaitForProgramsVariable, "1", 1);
    else
        unsetenv(kx::kWaitForProgramsVariable);
#endif
}

HeadlessContext& glContext() {
    if (!sharedContext) {
        sharedContext = new HeadlessContext();
        sharedContext->create(4, 1);
    }
    return *sharedContext;
}

}  // namespace kx::test
