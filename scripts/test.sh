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
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
(cd "$root/build-sanitize" && ctest --output-on-failure -j "$jobs")
