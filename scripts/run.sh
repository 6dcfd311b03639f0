#!/usr/bin/env bash
# The main job: set up, build, then let the headless host load the built plug-in, instantiate it
# on a real OpenGL context and print its record and parameter table.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
"$root/build/tools/kx_host" "$root/build/KelvoNexara.so" "$@"
