#!/usr/bin/env bash
# Configures and builds into build/ (or the folder given as $1, with extra CMake arguments after it),
# as a Release build whose warnings are errors. GBR_TARGETS limits the build to those targets,
# GBR_JOBS the parallel jobs (default: one per processor).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/build}"
shift || true
cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DGBR_WERROR=ON "$@" >/dev/null
targets=()
for target in ${GBR_TARGETS:-}; do targets+=(--target "$target"); done
cmake --build "$dir" -j"${GBR_JOBS:-$(nproc)}" "${targets[@]}"
