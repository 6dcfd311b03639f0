#!/usr/bin/env bash
# Builds and runs every test: once as released; then the Windows build, checked under Wine
# against the Linux one; then once more under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
bash "$root/scripts/setup.sh"

echo "== build and test"
bash "$root/scripts/build.sh" "$root/build"
(cd "$root/build" && ctest --output-on-failure -j "$jobs")

echo "== build for Windows (MinGW-w64) and check under Wine"
bash "$root/scripts/test-windows.sh" "$root/build"

echo "== build and test under AddressSanitizer and UndefinedBehaviorSanitizer"
bash "$root/scripts/build.sh" "$root/build-sanitize" -DKX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
# Mesa's compiler keeps caches for the life of the process; its allocations are not ours.
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
# The runtime's hook on __tls_get_addr guesses where a module's dynamic TLS block starts. When the
# block that the GL driver's LLVM gets lands 16 bytes into a page, the guess reads the allocator's
# own chunk header as a TLS header, and the leak checker later scans from a small number taken
# for an address and crashes at exit ("Tracer caught signal 11"), whatever the test did. Without
# the hook those blocks are still scanned, as allocations the dynamic linker made.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:intercept_tls_get_addr=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$jobs")
