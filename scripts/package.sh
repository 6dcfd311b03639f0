#!/usr/bin/env bash
# Makes the release archives, with the version in their names, in dist/ (run as root, or as a
# user with sudo: the set-up and the Windows build install what they miss):
#   dist/KelvoNexara-<version>-windows-x86_64.zip   KelvoNexara.dll and INSTALL.txt
#   dist/KelvoNexara-<version>-linux-x86_64.tar.gz  KelvoNexara.so, frei0r-1/kelvo_nexara.so,
#                                                   kx_host and INSTALL.txt
# It builds the Linux targets (build/) and the Windows ones (build-windows/) first, so only what
# is missing or changed is built; CPack makes each archive from its build folder.
#   bash scripts/package.sh [dist folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
dist=${1:-"$root/dist"}
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
bash "$root/scripts/build-windows.sh" "$root/build-windows"
mkdir -p "$dist"
dist=$(cd "$dist" && pwd)
for dir in "$root/build" "$root/build-windows"; do
    rm -rf "$dir/package"
    (cd "$dir" && cpack -B "$dir/package" >/dev/null)
    for archive in "$dir"/package/KelvoNexara-*.zip "$dir"/package/KelvoNexara-*.tar.gz; do
        [ -e "$archive" ] || continue
        cp "$archive" "$dist/"
        echo "package: $dist/$(basename "$archive")"
    done
done
