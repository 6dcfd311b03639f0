// Counting one module's live heap blocks by replacing the allocation functions of the process.
#include "module_heap.h"

#include <dlfcn.h>
#include <link.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <new>
#include <unordered_map>

// Under AddressSanitizer the allocator belongs to the sanitizer; replacing it here would hand its
// blocks to glibc's free. Such builds count nothing.
#if !defined(__SANITIZE_ADDRESS__)

extern "C" {
// These are glibc's own names for its allocator. The replacements below must take their memory
// from here, because a call to malloc inside malloc would come straight back to itself.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
}

namespace {

// The table of counted blocks allocates through glibc directly, never through the replaced
// functions below.
template <typename T>
struct RawAllocator {
    using value_type = T;
    RawAllocator() = default;
    // The map converts its allocator to the node and bucket types it really allocates, which needs
    // this constructor.
    template <typename U>
    RawAllocator(const RawAllocator<U>&) {}
    T* allocate(size_t n) {
        if (void* p = __libc_malloc(n * sizeof(T))) return static_cast<T*>(p);
        throw std::bad_alloc();
    }
    // Erasing an entry gets here with the counter's mutex held. The replaced free would call
    // forget() and try to lock that same mutex again, so the block goes to glibc directly.
    void deallocate(T* p, size_t) { __libc_free(p); }
    template <typename U>
    bool operator==(const RawAllocator<U>&) const {
        return true;
    }
    template <typename U>
    bool operator!=(const RawAllocator<U>&) const {
        return false;
    }
};

using BlockTable = std::unordered_map<void*, size_t, std::hash<void*>, std::equal_to<void*>,
                                      RawAllocator<std::pair<void* const, size_t>>>;

// `mutex` guards the table and `bytes`; `blocks` is atomic so that forget() can look at it without
// locking. Until watchModule stores a range both code bounds are 0, an empty range, and nothing is
// counted.
struct Counter {
    std::atomic<uintptr_t> codeBegin{0}, codeEnd{0};
    std::atomic<size_t> blocks{0};
    std::mutex mutex;
    BlockTable* table = nullptr;  // made on first use, never destroyed: frees come until exit
    size_t bytes = 0;
};

Counter& counter() {
    static Counter c;  // constant-initialised members only: safe before main
    return c;
}

bool fromModule(const void* returnAddress) {
    const auto a = reinterpret_cast<uintptr_t>(returnAddress);
    Counter& c = counter();
    return a >= c.codeBegin.load(std::memory_order_relaxed) &&
           a < c.codeEnd.load(std::memory_order_relaxed);
}

void remember(void* block, size_t size) {
    if (!block) return;
    Counter& c = counter();
    std::lock_guard<std::mutex> lock(c.mutex);
    if (!c.table) c.table = new (__libc_malloc(sizeof(BlockTable))) BlockTable();
    // An address already in the table keeps its first entry, so the totals always match what the
    // table holds.
    if (c.table->emplace(block, size).second) {
        c.bytes += size;
        c.blocks.fetch_add(1, std::memory_order_relaxed);
    }
}

void forget(void* block) {
    Counter& c = counter();
    // Most frees in a process that counts nothing end here without taking the lock. A count above
    // zero also means that remember() has made the table, so it can be used below without a null
    // check.
    if (!block || c.blocks.load(std::memory_order_relaxed) == 0) return;
    std::lock_guard<std::mutex> lock(c.mutex);
    const auto found = c.table->find(block);
    if (found == c.table->end()) return;
    c.bytes -= found->second;
    c.blocks.fetch_sub(1, std::memory_order_relaxed);
    c.table->erase(found);
}

// `caller` is passed in because the return address seen in here would lie in operator new. A
// request for 0 bytes allocates 1, as new must return a real block, but is recorded as 0. On
// failure the new handler may free something before the next try; with no handler installed,
// bad_alloc is thrown.
void* newBlock(size_t size, const void* caller) {
    for (;;) {
        if (void* p = __libc_malloc(size ? size : 1)) {
            if (fromModule(caller)) remember(p, size);
            return p;
        }
        std::new_handler handler = std::get_new_handler();
        if (!handler) throw std::bad_alloc();
        handler();
    }
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    void* p = __libc_malloc(size);
    if (fromModule(__builtin_return_address(0))) remember(p, size);
    return p;
}

void* calloc(size_t count, size_t size) {
    void* p = __libc_calloc(count, size);
    // If count * size overflows, calloc has already returned null, and remember() ignores a null
    // block, so the wrapped product is never recorded.
    if (fromModule(__builtin_return_address(0))) remember(p, count * size);
    return p;
}

void* realloc(void* block, size_t size) {
    // Whoever resizes a block decides whether it counts: one resized from outside the module
    // leaves the count, and an outside block resized by the module enters it.
    const void* caller = __builtin_return_address(0);
    forget(block);
    void* p = __libc_realloc(block, size);
    if (fromModule(caller)) remember(p, size);
    return p;
}

void free(void* block) {
    // The entry must go first. Once glibc has the block back, another thread may be given the same
    // address and record it, and a late forget() would strike out that new entry.
    forget(block);
    __libc_free(block);
}

}  // extern "C"

// Replaced along with malloc because the library's operator new would call malloc itself, and the
// return address seen there would lie in the library instead of the module.
void* operator new(size_t size) {
    return newBlock(size, __builtin_return_address(0));
}
void* operator new[](size_t size) {
    return newBlock(size, __builtin_return_address(0));
}
void operator delete(void* block) noexcept {
    free(block);
}
void operator delete[](void* block) noexcept {
    free(block);
}
void operator delete(void* block, size_t) noexcept {
    free(block);
}
void operator delete[](void* block, size_t) noexcept {
    free(block);
}

namespace kx::bench {

namespace {

// The bounds start inverted so that min and max work from the first segment on; if no segment is
// found they stay inverted, which watchModule reports as false.
struct Search {
    std::filesystem::path file;
    uintptr_t begin = UINTPTR_MAX, end = 0;
};

}  // namespace

bool watchModule(const std::string& path) {
    Search search;
    std::error_code error;
    search.file = std::filesystem::canonical(path, error);
    if (error) return false;
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            std::error_code e;
            // The main program is listed with an empty name and is passed over. Returning 0 moves
            // on to the next module, and the 1 below ends the walk.
            if (!info->dlpi_name || !info->dlpi_name[0] ||
                !std::filesystem::equivalent(info->dlpi_name, s->file, e))
                return 0;
            for (int i = 0; i < info->dlpi_phnum; ++i) {
                const ElfW(Phdr)& segment = info->dlpi_phdr[i];
                // Only executable segments matter, since return addresses point into code. A load
                // address of 0x7000 with a segment at 0x1000 of size 0x500 gives the range 0x8000
                // to 0x8500, end excluded.
                if (segment.p_type != PT_LOAD || !(segment.p_flags & PF_X)) continue;
                const uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
                s->begin = std::min(s->begin, begin);
                s->end = std::max(s->end, uintptr_t(begin + segment.p_memsz));
            }
            return 1;
        },
        &search);
    if (search.begin >= search.end) return false;
    counter().codeEnd.store(search.end);
    counter().codeBegin.store(search.begin);
    return true;
}

ModuleHeap moduleHeap() {
    Counter& c = counter();
    // Changes to both totals are made under this lock, so the pair returned belongs to one moment.
    std::lock_guard<std::mutex> lock(c.mutex);
    return {c.bytes, c.blocks.load()};
}

}  // namespace kx::bench

#else

namespace kx::bench {

bool watchModule(const std::string&) {
    return false;
}

ModuleHeap moduleHeap() {
    return {};
}

}  // namespace kx::bench

#endif
