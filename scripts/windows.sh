#!/usr/bin/env bash
# Cross-builds the 32-bit Windows DLLs (the filter at build-win/bin/gbrfilter.dll, the host
# stand-ins beside it) and the test suite into build-win/, and runs the suite under wine in a
# prefix of its own, headless. The loaded filter's results are compared with the Linux build's
# (build/dll-results, made here when missing).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/deps.sh"
jobs="${GBR_JOBS:-$(nproc)}"
dir="$root/build-win"

if [ ! -f "$root/build/dll-results/results.txt" ]; then
    bash "$root/scripts/build.sh" "$root/build"
    "$root/build/bin/dll_test" >/dev/null
fi

cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
      -DGBR_LINUX_RESULTS="$root/build/dll-results" >/dev/null
cmake --build "$dir" -j"$jobs"

export WINEPREFIX="$dir/wineprefix" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
fi
status=0
(cd "$dir" && ctest --output-on-failure -j"$jobs" --timeout 900) || status=$?
wineserver -k || true
exit "$status"
