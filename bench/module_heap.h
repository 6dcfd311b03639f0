// The heap bytes one loaded module holds live, apart from everything else in the process (the GL
// driver's caches above all). Linking module_heap.cpp into a program replaces malloc, calloc,
// realloc, free and the plain operator new and delete for the whole process; a block is counted
// when the call that made it returns into the watched module's code, and uncounted when it is
// freed. Blocks the module has made through another library's code (a std::string grown inside
// libstdc++, say) are not seen. For benchmarks only; Linux with glibc.
#pragma once

#include <cstddef>
#include <string>

namespace kx::bench {

// Starts counting the blocks made by the loaded module whose file is `path` (the file itself,
// by identity). False when no loaded module is that file.
bool watchModule(const std::string& path);

struct ModuleHeap {
    size_t bytes = 0;
    size_t blocks = 0;
};
ModuleHeap moduleHeap();

}  // namespace kx::bench
